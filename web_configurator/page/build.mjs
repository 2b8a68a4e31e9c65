// Bundles the page into one self-contained HTML file: every script and style inline,
// nothing loaded from anywhere else.
//   node build.mjs <output.html> [page source directory]
// The packages are looked up in node_modules beside this script, so the build may run
// from a copy of it in a build directory that holds its own node_modules.
import { build } from 'esbuild'
import { existsSync } from 'node:fs'
import { readFile, readdir, writeFile, mkdir } from 'node:fs/promises'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const scriptDir = dirname(fileURLToPath(import.meta.url))
const here = process.argv[3] ? resolve(process.argv[3]) : scriptDir
const output = resolve(process.argv[2] || join(here, 'dist', 'VektanD_offline.html'))
const modules = [join(scriptDir, 'node_modules')]
// The editor's translation and the bundling options are read from the page sources: the
// copy of this script in a build directory has nothing beside it.
const translation = (name) => import(pathToFileURL(join(here, 'translate', name)).href)
const { translateEditor } = await translation('plugin.mjs')
const { EDITOR_TEXTS } = await translation('editor_texts.mjs')
const { EDITOR_MARKUP } = await translation('editor_markup.mjs')
const { bundleOptions, inlineScript } = await import(pathToFileURL(join(here, 'bundle_options.mjs')).href)

const result = await build({
  ...bundleOptions(modules),
  metafile: true,
  entryPoints: [join(here, 'src', 'main.js')],
  // The editor's interface in Russian, and its markup named and structured for assistive
  // technology; fails the build if a text or a template of the library changed.
  plugins: [translateEditor([...EDITOR_TEXTS, ...EDITOR_MARKUP])],
})
const script = inlineScript(result.outputFiles[0].text)
const style = await readFile(join(here, 'src', 'style.css'), 'utf8')
const template = await readFile(join(here, 'src', 'page.html'), 'utf8')
const html = template.replace('/*STYLE*/', () => style).replace('/*SCRIPT*/', () => script)
if (html.includes('\0')) throw new Error('the page must not hold NUL bytes')
await mkdir(dirname(output), { recursive: true })
await writeFile(output, html)
// What the page carries of other people's work, for the program's copyright file: each bundled
// package with its version, licence and licence text.
await writeFile(join(dirname(output), 'bundled_packages.txt'), await bundledNotices(result.metafile))
console.log(`page: ${output} (${html.length} bytes)`)

async function bundledNotices(metafile) {
  const dirs = new Set()
  for (const input of Object.keys(metafile.inputs)) {
    // The innermost node_modules names the package that a nested copy belongs to.
    const found = input.match(/^(.*node_modules\/(?:@[^/]+\/)?[^/]+)\//)
    if (found) dirs.add(resolve(found[1]))
  }
  // A package may ship its own dependencies already compiled in (the editor carries Svelte's
  // runtime): the direct dependencies of every bundled package count as bundled too.
  for (const dir of [...dirs]) {
    const info = JSON.parse(await readFile(join(dir, 'package.json'), 'utf8'))
    for (const dependency of Object.keys(info.dependencies || {})) {
      const nested = join(dir, 'node_modules', dependency)
      const found = [nested, ...modules.map((m) => join(m, dependency))].find((d) => existsSync(join(d, 'package.json')))
      if (found) dirs.add(resolve(found))
    }
  }
  const notices = []
  for (const dir of dirs) {
    const info = JSON.parse(await readFile(join(dir, 'package.json'), 'utf8'))
    const licenceFile = (await readdir(dir)).sort().find((f) => /^(licen[cs]e|copying)(\.|$)/i.test(f))
    const text = licenceFile
      ? (await readFile(join(dir, licenceFile), 'utf8')).trim()
      : `(the package carries no licence file; its package.json names ${info.license})`
    notices.push({ name: info.name, text: `${info.name} ${info.version}\nLicense: ${info.license}\n\n${text}\n` })
  }
  notices.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
  return notices.map((n) => n.text).join('\n' + '-'.repeat(72) + '\n\n')
}
