// Starts the real web server over a temporary configurations directory, and a headless
// Chromium that reaches nothing but that server.
import { spawn } from 'node:child_process'
import { mkdir, mkdtemp, writeFile, readFile, readdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'

// `backupFiles`: file name in the backup directory → bytes, written before the server starts.
export async function startServer({ selected, files = {}, backups = false, backupFiles = {} }) {
  const dir = await mkdtemp(join(tmpdir(), 'vektand-e2e-'))
  for (const [name, bytes] of Object.entries(files)) await writeFile(join(dir, name + '.txt'), bytes)
  if (Object.keys(backupFiles).length) await mkdir(join(dir, 'backup'))
  for (const [file, bytes] of Object.entries(backupFiles)) await writeFile(join(dir, 'backup', file), bytes)
  const args = [dir, selected]
  if (backups) args.push('--backups')
  // PAGE_FILE tries a page build without rebuilding the program.
  if (process.env.PAGE_FILE) args.push('--page=' + process.env.PAGE_FILE)
  const child = spawn(process.env.WEB_HARNESS, args, { stdio: ['pipe', 'pipe', 'inherit'] })
  const port = await new Promise((resolve, reject) => {
    let out = ''
    child.stdout.on('data', (chunk) => {
      out += chunk
      const match = /PORT (\d+)/.exec(out)
      if (match) resolve(Number(match[1]))
    })
    child.on('exit', (code) => reject(new Error('web_harness ended with ' + code)))
  })
  return {
    dir,
    port,
    url: `http://localhost:${port}/`,
    file: (name) => readFile(join(dir, name + '.txt')),
    backupFile: (file) => readFile(join(dir, 'backup', file)),
    backups: async () => {
      try {
        return await readdir(join(dir, 'backup'))
      } catch {
        return []
      }
    },
    async stop() {
      child.stdin.end()
      await new Promise((resolve) => child.on('close', resolve))
      await rm(dir, { recursive: true, force: true })
    },
  }
}

// One browser for all the tests of a file: `const browser = sharedBrowser()`, then
// `browser()` inside a test.
export function sharedBrowser() {
  let browser
  before(async () => {
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
  })
  return () => browser
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  })
}

// A page that records every request it makes and every dialog it opens. Dialogs are
// accepted unless `dismissDialogs` is set; `at` follows the server's address ('#name').
export async function openPage(browser, server, { dismissDialogs = false, context: shared, at = '' } = {}) {
  const context = shared ?? (await browser.newContext({ viewport: { width: 1200, height: 800 } }))
  const page = await context.newPage()
  const requests = []
  const dialogs = []
  page.on('request', (request) => requests.push(request.url()))
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.type())
    dismissDialogs ? dialog.dismiss() : dialog.accept()
  })
  await page.goto(server.url + at)
  await page.locator('.jse-main, .empty').first().waitFor()
  return { page, requests, dialogs, close: () => (shared ? page.close() : context.close()) }
}

// Runs one scenario against its own server and page; checks that the page asked nothing
// of any other host and nothing but the page and the two commands of this server.
export async function scenario(browser, options, body) {
  const server = await startServer(options)
  const view = await openPage(browser, server, options)
  try {
    await body({ server, ...view })
    const origin = `http://localhost:${server.port}/`
    const foreign = view.requests.filter((url) => !url.startsWith(origin) && !url.startsWith('data:'))
    assert.deepEqual(foreign, [])
    assert.deepEqual(view.requests.filter((url) => url.includes('favicon')), [])
  } finally {
    await view.close()
    await server.stop()
  }
}

export const statusText = (page) => page.locator('#status').textContent()

// Waits until the status line tells how a save ended.
export async function waitForSaveEnd(page) {
  await page.waitForFunction(() =>
    /Сохранено|Сохранение отменено|Не удалось|Не сохранено|Программа не смогла|Изменений нет|Нет связи/.test(document.querySelector('#status').textContent))
  return statusText(page)
}

export async function save(page, how = 'button') {
  if (how === 'button') await page.locator('#save').click()
  else await page.keyboard.press('Control+S')
  return waitForSaveEnd(page)
}

// The main editor's mode buttons come first in the page; a nested editor's come later.
const modeButton = (page, index) => page.locator('.jse-menu').first().locator('.jse-group-button').nth(index)

export async function toTextMode(page) {
  await modeButton(page, 0).click()
  await page.locator('.jse-text-mode').waitFor()
  // The page puts the file's own text in once the library has switched.
  await page.waitForTimeout(50)
}

export async function toTreeMode(page) {
  await modeButton(page, 1).click()
  await page.locator('.jse-tree-mode').waitFor()
}

export async function toTableMode(page) {
  await modeButton(page, 2).click()
  await page.locator('.jse-table-mode').waitFor()
}

// Double-clicks a value in tree mode and types a new one; Enter commits it unless told not to.
export async function editValue(page, value, text, { commit = true } = {}) {
  await value.dblclick()
  await page.keyboard.press('Control+A')
  await page.keyboard.type(text)
  if (commit) await page.keyboard.press('Enter')
}

// The tree's value element that shows exactly this text.
export const valueShowing = (page, text) =>
  page.locator('.jse-tree-mode .jse-value').filter({ hasText: new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$') }).first()

export const crlf = (text) => Buffer.from(text.replace(/\n/g, '\r\n'))
