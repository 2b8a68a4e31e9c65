// Shows how the translation table fits the installed editor: each entry with the number of
// times it matched, then a bundle of the editor with the plugin, as the page build makes it.
// Exits non-zero when an entry does not match as expected or the bundle fails.
//   node translate/check.mjs [path of vanilla-jsoneditor/index.js]
import { readFile } from 'node:fs/promises'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'esbuild'
import { EDITOR_MARKUP } from './editor_markup.mjs'
import { EDITOR_TEXTS } from './editor_texts.mjs'
import { applyTable, translateEditor } from './plugin.mjs'

const pageDir = dirname(dirname(fileURLToPath(import.meta.url)))
const editorFile = resolve(process.argv[2] || join(pageDir, 'node_modules', 'vanilla-jsoneditor', 'index.js'))

function shorten(text, length) {
  const flat = text.replace(/\n/g, '\\n')
  return flat.length > length ? flat.slice(0, length - 1) + '…' : flat
}

let failed = false
const source = await readFile(editorFile, 'utf8')
const table = [...EDITOR_TEXTS, ...EDITOR_MARKUP]
const { results, failures } = applyTable(source, table)
console.log(`${editorFile}: ${table.length} entries`)
for (const { find, expected, found, ok } of results) {
  const wanted = expected === undefined ? '≥1' : String(expected)
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${String(found).padStart(2)}/${wanted.padEnd(2)} ${shorten(find, 100)}`)
}
console.log(`${results.length - failures.length} entries matched as expected, ${failures.length} did not`)
if (failures.length > 0) failed = true

// The plugin in a real bundle: the patched editor must still be valid JavaScript.
if (!process.argv[2]) {
  try {
    const result = await build({
      stdin: { contents: "export * from 'vanilla-jsoneditor'", resolveDir: pageDir, loader: 'js' },
      absWorkingDir: pageDir,
      bundle: true,
      write: false,
      format: 'esm',
      platform: 'browser',
      minify: true,
      charset: 'ascii',
      logLevel: 'silent',
      plugins: [translateEditor(table)],
    })
    const bundle = result.outputFiles[0].text
    const english = ['Switch to text mode', 'Expand all', 'Edit nested content'].filter((text) => bundle.includes(text))
    if (english.length > 0) {
      console.log(`bundle: FAIL, still holds ${english.join(', ')}`)
      failed = true
    } else {
      console.log(`bundle: ok (${bundle.length} bytes)`)
    }
  } catch (error) {
    console.log(`bundle: FAIL\n${error.message}`)
    failed = true
  }
}

process.exit(failed ? 1 : 0)
