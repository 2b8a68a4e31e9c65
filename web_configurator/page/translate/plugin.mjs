// An esbuild plugin that puts the editor's interface into Russian: when the bundle loads
// vanilla-jsoneditor/index.js it applies a table of replacements (editor_texts.mjs) to
// the file's text. An entry that does not match the expected number of times stops the
// build with its English text, so a library upgrade cannot leave English behind quietly.
import { readFile } from 'node:fs/promises'
import { dirname, resolve } from 'node:path'

// The file that carries the editor's texts, as esbuild names it on any platform.
export const EDITOR_FILE = /[\\/]vanilla-jsoneditor[\\/]index\.js$/

function countOccurrences(text, part) {
  let count = 0
  for (let at = text.indexOf(part); at !== -1; at = text.indexOf(part, at + part.length)) count++
  return count
}

function describeExpected(expected) {
  return expected === undefined ? 'at least 1' : String(expected)
}

// Applies the table to `source`, entry after entry, each to the result of the ones before.
// Returns the new source and, for each entry, how often it matched and whether that was
// what the table expects.
export function applyTable(source, table) {
  if (!Array.isArray(table)) throw new TypeError('the table of editor texts must be an array')
  let code = source
  const results = []
  const seen = new Set()
  for (const entry of table) {
    const { find, replace, count } = entry ?? {}
    if (typeof find !== 'string' || find === '') {
      throw new TypeError(`a table entry has no text to find: ${JSON.stringify(entry)}`)
    }
    if (typeof replace !== 'string') throw new TypeError(`the table entry for ${find} has no replacement`)
    if (count !== undefined && !(Number.isInteger(count) && count > 0)) {
      throw new TypeError(`the table entry for ${find} expects ${count} matches: give a positive whole number`)
    }
    if (seen.has(find)) throw new TypeError(`the table has two entries for ${find}`)
    seen.add(find)
    const found = countOccurrences(code, find)
    const ok = count === undefined ? found > 0 : found === count
    results.push({ find, expected: count, found, ok })
    // split/join: the replacement is inserted as written, with no $-patterns of replace()
    if (ok) code = code.split(find).join(replace)
  }
  return { code, results, failures: results.filter((result) => !result.ok) }
}

// The message that lists each entry that did not match as expected.
export function describeFailures(failures, file) {
  const lines = failures.map(
    ({ find, expected, found }) => `  ${find}: found ${found} times, expected ${describeExpected(expected)}`
  )
  return (
    `the editor's texts in ${file} are not the ones the translation table was written for ` +
    `(${failures.length} entries failed; update translate/editor_texts.mjs or editor_markup.mjs):\n${lines.join('\n')}`
  )
}

// Reads the editor file and translates it, throwing on any entry that failed.
export async function translateFile(path, table) {
  let source
  try {
    source = await readFile(path, 'utf8')
  } catch (error) {
    throw new Error(`cannot read the editor file to translate, ${path}: ${error.message}`)
  }
  const { code, failures } = applyTable(source, table)
  if (failures.length > 0) throw new Error(describeFailures(failures, path))
  return code
}

// The directory of the first entry point, where the page's own imports are resolved from.
function entryDirectory({ entryPoints, absWorkingDir }) {
  const base = absWorkingDir ?? process.cwd()
  const first = Array.isArray(entryPoints) ? entryPoints[0] : Object.values(entryPoints ?? {})[0]
  const path = typeof first === 'string' ? first : first?.in
  return path ? dirname(resolve(base, path)) : base
}

export function translateEditor(table) {
  // Malformed entries throw here, before anything is bundled; matches are counted on load.
  applyTable('', table)
  return {
    name: 'translate-editor',
    setup(build) {
      let translated = []
      build.onStart(async () => {
        translated = []
        // Where the page's import of the editor leads: it must be the file this plugin
        // patches, or the texts would stay English.
        const resolveDir = entryDirectory(build.initialOptions)
        const resolved = await build.resolve('vanilla-jsoneditor', { kind: 'import-statement', resolveDir })
        if (resolved.errors.length > 0 || !EDITOR_FILE.test(resolved.path)) {
          const where = resolved.path || resolved.errors.map((error) => error.text).join('; ')
          return {
            errors: [{ text: `the editor to translate, vanilla-jsoneditor/index.js, cannot be found (the package resolves to: ${where || 'nothing'})` }],
          }
        }
        return undefined
      })
      build.onLoad({ filter: EDITOR_FILE }, async (args) => {
        const contents = await translateFile(args.path, table)
        translated.push(args.path)
        return { contents, loader: 'js', resolveDir: dirname(args.path) }
      })
      build.onEnd((result) => {
        if (result.errors.length === 0 && translated.length === 0) {
          return { errors: [{ text: 'the bundle does not contain vanilla-jsoneditor/index.js, so no editor text was translated' }] }
        }
        return undefined
      })
    },
  }
}
