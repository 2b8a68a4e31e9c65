// Times the offline configurator page in headless Chromium against the real server
// (web_harness) on loopback, and prints the figures as JSON for bench/run.py.
//   node bench/page_bench.mjs --harness=<web_harness> --playwright=<node_modules with playwright-core>
//        --page-modules=<the page's node_modules> [--runs=3] [--only=ready,edit,text,history] [--work=<dir>]
// Progress goes to stderr; any failed check ends the script with a non-zero status.
// PAGE_FILE=<page.html> in the environment times that page build instead of the program's
// own page; the progress lines show any performance.mark() it sets during a timed save.
import { spawn, spawnSync } from 'node:child_process'
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { bundleOptions, inlineScript } from '../web_configurator/page/bundle_options.mjs'

const args = Object.fromEntries(process.argv.slice(2).map((a) => {
  const m = /^--([^=]+)=(.*)$/.exec(a)
  if (!m) throw new Error('unknown argument ' + a)
  return [m[1], m[2]]
}))
for (const path of ['harness', 'playwright', 'page-modules', 'work']) {
  if (args[path]) args[path] = resolve(args[path])
}
for (const needed of ['harness', 'playwright', 'page-modules']) {
  if (!args[needed]) throw new Error('--' + needed + '= is required')
}
const RUNS = Number(args.runs || 3)
const ONLY = new Set((args.only || 'ready,edit,text,history').split(','))
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium'
// The whole script gives up after this long, whatever hangs.
const DEADLINE_S = Number(args.deadline || 1800)

const fromModules = (dir) => createRequire(join(dir, 'noop.js'))
const { chromium } = fromModules(args.playwright)('playwright-core')
const esbuild = fromModules(args['page-modules'])('esbuild')
const editorVersion = JSON.parse(await readFile(join(args['page-modules'], 'vanilla-jsoneditor/package.json'), 'utf8')).version

const started = performance.now()
const log = (...what) => console.error(`[page ${((performance.now() - started) / 1000).toFixed(1)} s]`, ...what)

// ---------------------------------------------------------------- clean-up, whatever happens
const children = new Set()
let browser = null
let work = null

function killChildren() {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
  }
}
process.on('exit', killChildren)

async function cleanUp() {
  const closing = browser?.close().catch(() => {})
  browser = null
  await Promise.race([closing, sleep(5000)])
  killChildren()
  if (work) await rm(work, { recursive: true, force: true }).catch(() => {})
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    log('stopped by', signal)
    cleanUp().finally(() => process.exit(130))
  })
}
setTimeout(() => {
  log(`gave up after ${DEADLINE_S} s`)
  cleanUp().finally(() => process.exit(3))
}, DEADLINE_S * 1000).unref()

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function withTimeout(promise, ms, what) {
  let timer
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(what + ` (after ${ms / 1000} s)`)), ms) }),
  ]).finally(() => clearTimeout(timer))
}

// ---------------------------------------------------------------- the server and the browser
async function startHarness(dir, name, extra = []) {
  // PAGE_FILE measures a page build without rebuilding the program.
  const page = process.env.PAGE_FILE && !extra.some((a) => a.startsWith('--page=')) ? ['--page=' + process.env.PAGE_FILE] : []
  const child = spawn(args.harness, [dir, name, ...page, ...extra], { stdio: ['pipe', 'pipe', 'inherit'] })
  children.add(child)
  const port = await withTimeout(new Promise((resolve, reject) => {
    let out = ''
    child.stdout.on('data', (chunk) => {
      out += chunk
      const match = /PORT (\d+)/.exec(out)
      if (match) resolve(Number(match[1]))
    })
    child.on('error', reject)
    child.on('exit', (code) => reject(new Error('web_harness ended with ' + code)))
  }), 20000, 'web_harness printed no port')
  return {
    dir,
    url: `http://127.0.0.1:${port}/`,
    async stop() {
      child.stdin.end()
      try {
        await withTimeout(new Promise((resolve) => {
          if (child.exitCode !== null) resolve()
          else child.on('exit', resolve)
        }), 10000, 'web_harness did not end')
      } catch {
        child.kill('SIGKILL')
      }
      children.delete(child)
    },
  }
}

async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // The signals are handled above, so the servers go down with the browser.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    timeout: 60000,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  })
}

// A fresh context for every run: nothing cached from the run before.
async function newPage() {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } })
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (error) => problems.push('page error: ' + error.message))
  page.on('console', (message) => { if (message.type() === 'error') problems.push('console: ' + message.text()) })
  page.on('dialog', (dialog) => {
    problems.push('dialog: ' + dialog.message())
    dialog.dismiss().catch(() => {})
  })
  return { context, page, problems }
}

// What the page shows when something went wrong, for the failure message.
async function pageState(page, problems) {
  const state = await page.evaluate(() => ({
    status: document.querySelector('#status')?.textContent,
    notice: document.querySelector('#notice')?.hidden ? '' : document.querySelector('#notice')?.textContent,
    dialog: document.querySelector('dialog[open]')?.textContent?.slice(0, 300) ?? '',
  })).catch((error) => ({ unreadable: error.message }))
  return JSON.stringify({ ...state, problems })
}

// ---------------------------------------------------------------- configurations
// A configuration as the program's users keep them: objects of about eight fields, some
// nested, one-line objects in a multi-line array, CR LF, two-space indentation. The first
// value, "stand-A", occurs nowhere else: the runs edit it.
function configuration(bytes) {
  let seed = 12345
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    return seed % n
  }
  const zones = ['Вход', 'Выход', 'Склад', 'Офис', 'Цех', 'Проходная']
  const head = [
    '{',
    '  "name": "stand-A",',
    '  "device": {',
    '    "model": "Вектан-ДК",',
    '    "serial": "VD-004711",',
    '    "firmware": "2.4.1",',
    '    "network": {"ip": "192.168.0.10", "mask": 24, "gateway": "192.168.0.1", "dhcp": false},',
    '    "time": {"zone": "Europe/Moscow", "ntp": "192.168.0.1", "sync": true},',
    '    "location": "Корпус 1, этаж 2",',
    '    "enabled": true',
    '  },',
  ]
  const port = (i) => `    {"id": ${i}, "name": "${zones[i % zones.length]} ${i}", "type": "reader", "mode": "wiegand26", ` +
    `"enabled": ${rand(5) !== 0}, "timeout": ${1 + rand(30)}, "relay": ${1 + rand(4)}, "led": {"ok": "green", "fail": "red"}}`
  const user = (i) => [
    '    {',
    `      "id": ${i},`,
    `      "name": "Сотрудник ${i}",`,
    `      "card": "${String(1000000000 + rand(999999999)).padStart(10, '0')}",`,
    `      "pin": "${String(rand(10000)).padStart(4, '0')}",`,
    `      "group": ${1 + rand(12)},`,
    `      "active": ${rand(10) !== 0},`,
    `      "valid": {"from": "2024-0${1 + rand(9)}-1${rand(10)}", "to": "2027-12-31"},`,
    `      "access": [${[1 + rand(8), 9 + rand(8), 17 + rand(8)].join(', ')}]`,
    '    }',
  ].join('\r\n')
  // Half of the size in each list; at least one entry in each.
  const fill = (make, budget) => {
    const items = []
    let size = 0
    for (let i = 1; items.length === 0 || size < budget; i++) {
      const item = make(i)
      items.push(item)
      size += Buffer.byteLength(item) + 3
    }
    return items
  }
  const rest = Math.max(0, bytes - 600)
  const ports = fill(port, rest / 2)
  const users = fill(user, rest / 2)
  const text = [
    ...head,
    '  "ports": [', ports.join(',\r\n'), '  ],',
    '  "users": [', users.join(',\r\n'), '  ]',
    '}',
    '',
  ].join('\r\n')
  if (text.split('"stand-A"').length !== 2) throw new Error('the edited value must occur once')
  return text
}

const EDITED = '"stand-A"'

// ---------------------------------------------------------------- page ready
// Notes the moment the tree first holds a value; performance.now() counts from the start
// of the navigation. Installed before any script of the page runs.
function readyObserver() {
  const observer = new MutationObserver(() => {
    if (window.__benchReady === undefined && document.querySelector('.jse-tree-mode .jse-value')) {
      window.__benchReady = performance.now()
      observer.disconnect()
    }
  })
  observer.observe(document, { childList: true, subtree: true })
}

async function readyOnce(url) {
  const { context, page, problems } = await newPage()
  try {
    await page.addInitScript(readyObserver)
    await page.goto(url, { waitUntil: 'commit', timeout: 30000 })
    try {
      const handle = await page.waitForFunction(() => window.__benchReady, null, { timeout: 30000, polling: 20 })
      const shown = (await page.locator('.jse-tree-mode .jse-value').first().textContent()).trim()
      if (shown !== 'stand-A') throw new Error('the first value shown is ' + JSON.stringify(shown))
      // Where the time went: the page's arrival, the end of its parsing, its requests.
      const detail = await page.evaluate(() => {
        const n = performance.getEntriesByType('navigation')[0]
        return {
          responseEnd: Math.round(n.responseEnd),
          domInteractive: Math.round(n.domInteractive),
          pageBytes: n.decodedBodySize,
          requests: performance.getEntriesByType('resource').map((e) => [e.name.replace(/^[^/]*\/\/[^/]*/, ''), Math.round(e.startTime), Math.round(e.responseEnd)]),
        }
      })
      return { ms: await handle.jsonValue(), detail }
    } catch (error) {
      throw new Error(`${url}: no tree shown: ${error.message}; ${await pageState(page, problems)}`)
    }
  } finally {
    await context.close()
  }
}

// The library alone: the same package bundled the way build.mjs bundles the page (without
// its translation), on a bare page that creates a tree-mode editor with the text inline.
async function floorPage(dir, text) {
  const entry = `import { createJSONEditor, Mode } from 'vanilla-jsoneditor'
createJSONEditor({ target: document.getElementById('editor'), props: { mode: Mode.tree, content: { json: ${text} } } })
`
  const result = await esbuild.build({
    ...bundleOptions([args['page-modules']]),
    stdin: { contents: entry, resolveDir: dir, loader: 'js' },
  })
  const script = inlineScript(result.outputFiles[0].text)
  const html = '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>floor</title><link rel="icon" href="data:,">' +
    '<style>html, body { height: 100%; margin: 0; } #editor { height: 100%; }</style></head>\n' +
    `<body><div id="editor"></div><script>${script}</script></body></html>\n`
  const file = join(dir, 'floor.html')
  await writeFile(file, html)
  return file
}

async function benchReady() {
  const dir = await mkdtemp(join(work, 'ready-'))
  const text = configuration(4000)
  await writeFile(join(dir, 'small.txt'), text)
  const floorDir = await mkdtemp(join(work, 'floor-'))
  const floor = await floorPage(floorDir, text)
  const ours = await startHarness(dir, 'small')
  const bare = await startHarness(floorDir, 'small', ['--page=' + floor])
  try {
    // The first navigation of a browser starts processes the later ones find running.
    await readyOnce(ours.url)
    await readyOnce(bare.url)
    const result = { ours: [], floor: [], detail: { ours: [], floor: [] }, bytes: Buffer.byteLength(text) }
    for (let i = 0; i < RUNS; i++) {
      for (const [key, url] of [['ours', ours.url], ['floor', bare.url]]) {
        const run = await readyOnce(url)
        result[key].push(run.ms)
        result.detail[key].push(run.detail)
      }
      log(`ready run ${i + 1}: ours ${result.ours[i].toFixed(1)} ms, library alone ${result.floor[i].toFixed(1)} ms`)
    }
    return result
  } finally {
    await ours.stop()
    await bare.stop()
  }
}

// ---------------------------------------------------------------- saves
// Times, in the page, from the key that starts the timed step to «Сохранено» in the status
// line; a refusal or an error status is noted instead.
function saveTimer(key) {
  window.__benchStart = undefined
  window.__benchSaved = undefined
  window.__benchCtrlS = undefined
  window.addEventListener('keydown', (event) => {
    if (window.__benchStart === undefined && event.code === key.code && event.ctrlKey === key.ctrl) {
      window.__benchStart = performance.now()
    }
    if (window.__benchCtrlS === undefined && event.code === 'KeyS' && event.ctrlKey) window.__benchCtrlS = performance.now()
  }, true)
  const status = document.querySelector('#status')
  new MutationObserver(() => {
    if (window.__benchSaved === undefined && status.textContent.startsWith('Сохранено')) window.__benchSaved = performance.now()
  }).observe(status, { childList: true, characterData: true, subtree: true })
}

async function waitSaved(page, problems, timeout) {
  let outcome
  try {
    outcome = await (await page.waitForFunction(() => {
      if (window.__benchSaved !== undefined) {
        return { ms: window.__benchSaved - window.__benchStart, ctrlS: window.__benchCtrlS - window.__benchStart }
      }
      const status = document.querySelector('#status')
      if (status.classList.contains('error') || /^Изменений нет/.test(status.textContent)) return { refused: status.textContent }
      return false
    }, null, { timeout, polling: 20 })).jsonValue()
  } catch (error) {
    throw new Error(`no «Сохранено»: ${error.message}; ${await pageState(page, problems)}`)
  }
  if (outcome.refused !== undefined) throw new Error(`the page did not store: ${await pageState(page, problems)}`)
  if (!(outcome.ms >= 0)) throw new Error('the timed key never reached the page')
  // Where the time went: the page's requests during the timed step, in ms from its start.
  const requests = await page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => e.startTime >= window.__benchStart)
    .map((e) => ({ url: e.name.replace(/^[^/]*\/\/[^/]*/, ''), start: Math.round(e.startTime - window.__benchStart), end: Math.round(e.responseEnd - window.__benchStart) })))
  // Marks that a page build under study sets (performance.mark), if any.
  const marks = await page.evaluate(() => performance.getEntriesByType('mark')
    .filter((e) => e.startTime >= window.__benchStart)
    .map((e) => `${e.name} ${Math.round(e.startTime - window.__benchStart)}`))
  return { ms: outcome.ms, ctrlS: Math.round(outcome.ctrlS), requests, marks }
}

// Loads the page and waits until the configuration is shown and the page takes commands.
async function openLoaded(server, timeout) {
  const view = await newPage()
  const { page, problems } = view
  try {
    await page.goto(server.url, { timeout: 30000 })
    await page.locator('.jse-tree-mode .jse-value').first().waitFor({ timeout })
    await page.waitForFunction(() => !document.querySelector('#save').disabled, null, { timeout })
  } catch (error) {
    const state = await pageState(page, problems)
    await view.context.close()
    throw new Error(`the configuration was not shown: ${error.message}; ${state}`)
  }
  return view
}

// Resolves once the page has run everything queued so far and drawn a frame.
const idle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))))

// When Ctrl+S came and the requests of a timed save ran, for the progress lines:
// "Ctrl+S 5, read 12-40, store 90-130" (ms from the start of the timed step).
const phases = (saved) => [`Ctrl+S ${saved.ctrlS}`, ...saved.requests.map((r) => `${r.url === '/' ? 'store' : 'read'} ${r.start}-${r.end}`), ...saved.marks].join(', ')

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length)
  let i = 0
  while (i < n && a[i] === b[i]) i++
  return i
}

function checkStored(stored, expected, what) {
  if (Buffer.compare(stored, expected) === 0) return
  const at = firstDifference(stored, expected)
  throw new Error(`${what}: the stored file is not the old one with only the edit (${stored.length} bytes, ` +
    `${expected.length} expected; first difference at byte ${at}: ` +
    `${JSON.stringify(stored.subarray(Math.max(0, at - 40), at + 40).toString())} instead of ` +
    `${JSON.stringify(expected.subarray(Math.max(0, at - 40), at + 40).toString())})`)
}

// Restores the configuration and gets its bytes to the disk, so no run pays for the one before.
async function restore(file, bytes) {
  await writeFile(file, bytes)
  spawnSync('sync', [file])
}

async function editOnce(server, file, original, expected) {
  await restore(file, original)
  const { context, page, problems } = await openLoaded(server, 180000)
  try {
    const value = page.locator('.jse-tree-mode .jse-value').first()
    const shown = (await value.textContent()).trim()
    if (shown !== 'stand-A') throw new Error('the first value shown is ' + JSON.stringify(shown))
    await value.dblclick()
    await page.locator('.jse-editable-div').waitFor({ timeout: 30000 })
    await page.keyboard.press('Control+A')
    await page.keyboard.type('stand-B-edited')
    await page.evaluate(saveTimer, { code: 'Enter', ctrl: false })
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+S')
    const saved = await waitSaved(page, problems, 60000)
    checkStored(await readFile(file), expected, 'tree edit')
    return saved
  } catch (error) {
    throw new Error(`tree edit, ${original.length} bytes: ${error.message}; ${await pageState(page, problems)}`)
  } finally {
    await context.close()
  }
}

async function benchEdit() {
  const result = {}
  for (const [label, bytes] of [['1MB', 1000000], ['10MB', 10000000]]) {
    const dir = await mkdtemp(join(work, 'edit-'))
    const name = 'edit' + label
    const file = join(dir, name + '.txt')
    const text = configuration(bytes)
    const original = Buffer.from(text)
    const expected = Buffer.from(text.replace(EDITED, '"stand-B-edited"'))
    const server = await startHarness(dir, name)
    try {
      result[label] = { ours: [], requests: [], bytes: original.length }
      for (let i = 0; i < RUNS; i++) {
        const saved = await editOnce(server, file, original, expected)
        result[label].ours.push(saved.ms)
        result[label].requests.push(saved.requests)
        log(`tree edit ${label} run ${i + 1}: ${saved.ms.toFixed(1)} ms (${phases(saved)} ms)`)
      }
    } finally {
      await server.stop()
    }
  }
  return result
}

// ---------------------------------------------------------------- text mode, 50 MB
async function textSaveOnce(server, file, original, expected) {
  await restore(file, original)
  const { context, page, problems } = await openLoaded(server, 300000)
  try {
    // Each click returns once the page has handled it, and opening 50 MB as text takes long.
    await page.locator('.jse-menu .jse-button.jse-group-button').nth(0).click({ timeout: 300000 })
    // The library asks before it opens a document this large as text.
    const openAnyway = page.locator('.jse-message button').filter({ hasText: /^\s*(Open anyway|Открыть всё равно)\s*$/ })
    await openAnyway.waitFor({ timeout: 120000 })
    await openAnyway.click({ timeout: 300000 })
    const content = page.locator('.cm-content')
    await content.waitFor({ timeout: 300000 })
    await idle(page)
    await content.focus({ timeout: 60000 })
    await page.keyboard.press('Control+Home')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('End')
    await page.keyboard.type(' ')
    const line = await page.locator('.cm-line').nth(1).textContent()
    if (line !== '  "name": "stand-A", ') throw new Error('the space went elsewhere: line 2 is ' + JSON.stringify(line))
    // The page has taken the typing in before Ctrl+S: only the store is timed.
    await page.locator('#modified').waitFor({ state: 'visible', timeout: 30000 })
    await sleep(1500)
    await idle(page)
    await page.evaluate(saveTimer, { code: 'KeyS', ctrl: true })
    await page.keyboard.press('Control+S')
    const saved = await waitSaved(page, problems, 300000)
    checkStored(await readFile(file), expected, 'text mode')
    return saved
  } catch (error) {
    throw new Error(`text mode, 50 MB: ${error.message}; ${await pageState(page, problems)}`)
  } finally {
    await context.close()
  }
}

// The body the page sends: only "%", "&", "+" and line breaks encoded.
const ESCAPES = { '%': '%25', '&': '%26', '+': '%2B', '\r': '%0D', '\n': '%0A' }
const formBody = (name, text) => 'OFFsendcon=' + encodeURIComponent(name) + '&' + text.replace(/[%&+\r\n]/g, (c) => ESCAPES[c])

function curlCommand(form, url) {
  return ['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '--data-binary', '@' + form,
    '-H', 'Content-Type: application/x-www-form-urlencoded', url]
}

async function curlOnce(server, file, original, expected, form) {
  await restore(file, original)
  const [cmd, ...rest] = curlCommand(form, server.url)
  const t0 = performance.now()
  const out = await withTimeout(new Promise((resolve, reject) => {
    const child = spawn(cmd, rest, { stdio: ['ignore', 'pipe', 'inherit'] })
    children.add(child)
    let text = ''
    child.stdout.on('data', (chunk) => { text += chunk })
    child.on('error', reject)
    child.on('close', (code) => {
      children.delete(child)
      if (code === 0) resolve(text)
      else reject(new Error('curl ended with ' + code))
    })
  }), 120000, 'curl did not finish')
  const ms = performance.now() - t0
  if (out !== '200') throw new Error('the server answered curl with ' + out)
  checkStored(await readFile(file), expected, 'curl')
  return ms
}

async function benchText() {
  const dir = await mkdtemp(join(work, 'text-'))
  const name = 'text50MB'
  const file = join(dir, name + '.txt')
  const text = configuration(50000000)
  const original = Buffer.from(text)
  const edited = text.replace(EDITED + ',', EDITED + ', ')
  const expected = Buffer.from(edited)
  const form = join(dir, 'edited.form')
  await writeFile(form, formBody(name, edited))
  const server = await startHarness(dir, name)
  try {
    const result = { ours: [], requests: [], curl: [], bytes: original.length, command: curlCommand(form, server.url).join(' ') }
    for (let i = 0; i < RUNS; i++) {
      const saved = await textSaveOnce(server, file, original, expected)
      result.ours.push(saved.ms)
      result.requests.push(saved.requests)
      result.curl.push(await curlOnce(server, file, original, expected, form))
      log(`text mode 50 MB run ${i + 1}: page ${saved.ms.toFixed(1)} ms (${phases(saved)} ms), curl ${result.curl[i].toFixed(1)} ms`)
    }
    return result
  } finally {
    await server.stop()
  }
}

// ---------------------------------------------------------------- history, 10,000 backups
const BACKUPS = 10000

// Notes when «История» is clicked and when the frame after the list holds its backups has
// come; installed in the loaded page.
function historyTimer(count) {
  window.__historyStart = undefined
  window.__historyShown = undefined
  document.querySelector('#history').addEventListener('click', () => { window.__historyStart = performance.now() }, { capture: true, once: true })
  const observer = new MutationObserver(() => {
    const counted = document.querySelector('#history-count').textContent.replace(/\D/g, '') === String(count)
    if (!counted || !document.querySelector('.history-row.backup')) return
    observer.disconnect()
    requestAnimationFrame(() => setTimeout(() => { window.__historyShown = performance.now() }, 0))
  })
  observer.observe(document.querySelector('#history-panel'), { childList: true, subtree: true, characterData: true })
}

// Scrolls the list from top to bottom in `steps` frames; the time between frames, and the
// rows drawn at the end.
async function scrollFrames(steps) {
  const list = document.querySelector('#history-list')
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())))
  const gaps = []
  let last = await frame()
  for (let i = 1; i <= steps; i++) {
    list.scrollTop = (list.scrollHeight - list.clientHeight) * i / steps
    const now = await frame()
    gaps.push(now - last)
    last = now
  }
  await frame()
  const rows = [...list.querySelectorAll('.history-row')]
  return { gaps, drawn: rows.length, last: rows.at(-1)?.querySelector('.history-when').textContent }
}

async function benchHistory() {
  const dir = await mkdtemp(join(work, 'history-'))
  const name = 'history'
  const text = configuration(4000)
  await writeFile(join(dir, name + '.txt'), text)
  await mkdir(join(dir, 'backup'))
  const start = Date.UTC(2025, 0, 1)
  for (let i = 0; i < BACKUPS; i++) {
    const [date, time] = new Date(start + i * 1000).toISOString().slice(0, 19).split('T')
    await writeFile(join(dir, 'backup', `${name}_${date}_${time.replaceAll(':', '-')}.txt`), text)
  }
  const server = await startHarness(dir, name)
  try {
    const result = { open: [], frame: [], backups: BACKUPS }
    for (let i = 0; i < RUNS; i++) {
      const { context, page, problems } = await openLoaded(server, 60000)
      try {
        await page.evaluate(historyTimer, BACKUPS)
        await page.locator('#history').click()
        const open = await (await page.waitForFunction(() => window.__historyShown !== undefined && window.__historyShown - window.__historyStart,
          null, { timeout: 30000, polling: 20 })).jsonValue()
        const scrolled = await page.evaluate(scrollFrames, 200)
        if (scrolled.drawn > 60 || scrolled.last !== '01.01.2025 00:00:00') {
          throw new Error(`after scrolling to the end: ${scrolled.drawn} rows drawn, the last ${JSON.stringify(scrolled.last)}`)
        }
        // One slow frame on a shared machine says little: the 95th percentile is the figure.
        const gaps = scrolled.gaps.toSorted((a, b) => a - b)
        const p95 = gaps[Math.ceil(gaps.length * 0.95) - 1]
        result.open.push(open)
        result.frame.push(p95)
        log(`history run ${i + 1}: open ${open.toFixed(1)} ms; frames while scrolling: median ${gaps[gaps.length >> 1].toFixed(1)}, ` +
          `95th percentile ${p95.toFixed(1)}, longest ${gaps.at(-1).toFixed(1)} ms`)
      } catch (error) {
        throw new Error(`history, ${BACKUPS} backups: ${error.message}; ${await pageState(page, problems)}`)
      } finally {
        await context.close()
      }
    }
    return result
  } finally {
    await server.stop()
  }
}

// ---------------------------------------------------------------- main
let failed = false
try {
  work = await mkdtemp(join(args.work || tmpdir(), 'page-bench-'))
  browser = await launch()
  const out = { chromium: browser.version(), editor: editorVersion }
  log(`Chromium ${out.chromium}, vanilla-jsoneditor ${editorVersion}`)
  if (ONLY.has('ready')) out.ready = await benchReady()
  if (ONLY.has('edit')) out.edit = await benchEdit()
  if (ONLY.has('text')) out.text = await benchText()
  if (ONLY.has('history')) out.history = await benchHistory()
  console.log(JSON.stringify(out))
} catch (error) {
  failed = true
  console.error('page benchmark failed: ' + (error?.stack || error))
} finally {
  await cleanUp()
}
process.exit(failed ? 1 : 0)
