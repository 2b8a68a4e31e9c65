// The page in the other browser engine: Debian's Firefox ESR, driven over WebDriver BiDi by
// puppeteer-core, against the real server. The main paths only, checked on the file bytes;
// every other flow is tried in Chromium.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import puppeteer from 'puppeteer-core'
import { crlf, startServer } from './harness.mjs'

let browser
before(async () => {
  browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
  })
})
after(async () => {
  await browser?.close()
})

const name = 'Офис'
const loaded = crlf('{\n  "network": {\n    "ip": "192.168.0.10",\n    "mask": 24\n  },\n  "inputs": 4\n}\n')
const older = crlf('{\n  "network": {\n    "ip": "10.0.0.1",\n    "mask": 8\n  }\n}\n')
const backupFile = name + '_2024-11-30_08-00-00.txt'

// One server and one page for a flow; the questions the page asks are answered yes and
// recorded, and so is every address it asks for.
async function flow(body) {
  const server = await startServer({ selected: name, files: { [name]: loaded }, backups: true, backupFiles: { [backupFile]: older } })
  const context = await browser.createBrowserContext()
  try {
    const page = await context.newPage()
    await page.setViewport({ width: 1200, height: 800 })
    const asked = []
    const requests = []
    page.on('dialog', (dialog) => {
      asked.push(dialog.message())
      dialog.accept()
    })
    page.on('request', (request) => requests.push(request.url()))
    await page.goto(server.url)
    await page.waitForSelector('.jse-tree-mode .jse-value')
    await body({ server, page, asked })
    const origin = `http://localhost:${server.port}/`
    assert.deepEqual(requests.filter((url) => !url.startsWith(origin) && !url.startsWith('data:')), [])
  } finally {
    await context.close()
    await server.stop()
  }
}

const status = (page) => page.$eval('#status', (node) => node.textContent)

async function waitForStatus(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('#status').textContent), {}, pattern.source)
  return status(page)
}

// Double-clicks the tree's value that shows exactly `shown` and types `typed` over it.
async function typeOver(page, shown, typed) {
  const value = await page.evaluateHandle((text) =>
    [...document.querySelectorAll('.jse-tree-mode .jse-value')].find((node) => node.textContent.trim() === text), shown)
  assert.ok(await value.evaluate((node) => node instanceof HTMLElement), `no value shows ${shown}`)
  await value.click({ count: 2 })
  await page.waitForFunction(() => document.activeElement?.classList.contains('jse-editable-div'))
  await withControl(page, 'KeyA')
  await page.keyboard.type(typed)
}

async function withControl(page, key) {
  await page.keyboard.down('Control')
  await page.keyboard.press(key)
  await page.keyboard.up('Control')
}

const modified = (page) => page.$eval('#modified', (node) => !node.hidden)

test('Firefox: loads the configuration in the tree; a value edited and saved changes only its bytes', async () => {
  await flow(async ({ server, page }) => {
    assert.match(await page.$eval('.jse-main', (node) => node.textContent), /192\.168\.0\.10/)
    assert.equal(await status(page), 'Конфигурация прочитана')
    await typeOver(page, '24', '16')
    await page.keyboard.press('Enter')
    assert.equal(await modified(page), true)
    await page.click('#save')
    assert.match(await waitForStatus(page, /Сохранено|Не сохранено|отменено/), /^Сохранено/)
    assert.deepEqual(await server.file(name), Buffer.from(loaded.toString().replace('"mask": 24', '"mask": 16')))
    assert.equal(await modified(page), false)
    assert.equal((await server.backups()).length, 2)
  })
})

test('Firefox: Ctrl+S in the middle of typing a value stores what was typed', async () => {
  await flow(async ({ server, page }) => {
    await typeOver(page, '4', '12')
    await withControl(page, 'KeyS')
    assert.match(await waitForStatus(page, /Сохранено|Не сохранено|отменено/), /^Сохранено/)
    assert.deepEqual(await server.file(name), Buffer.from(loaded.toString().replace('"inputs": 4', '"inputs": 12')))
  })
})

test('Firefox: a change on disk after loading is shown, and nothing is stored over it', async () => {
  await flow(async ({ server, page }) => {
    const outside = Buffer.from('{"from": "controller"}\r\n')
    await writeFile(join(server.dir, name + '.txt'), outside)
    await typeOver(page, '24', '30')
    await page.keyboard.press('Enter')
    await page.click('#save')
    await page.waitForSelector('#conflict-dialog .cm-mergeView')
    assert.match(await status(page), /Не сохранено: файл изменился/)
    assert.match(await page.$eval('#conflict-dialog .cm-merge-a', (node) => node.textContent), /controller/)
    assert.match(await page.$eval('#conflict-dialog .cm-merge-b', (node) => node.textContent), /"mask": 30/)
    await page.click('#conflict-dialog button[data-choice="edit"]')
    await page.waitForSelector('#conflict-dialog', { hidden: true })
    assert.equal(await modified(page), true)
    assert.deepEqual(await server.file(name), outside)
  })
})

test('Firefox: the history lists the backup, and restoring it stores its bytes after a question', async () => {
  await flow(async ({ server, page, asked }) => {
    await page.click('#history')
    await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 2)
    assert.equal(await page.$eval('#history-count', (node) => node.textContent), 'Резервных копий: 1')
    await page.click('.history-row.backup')
    await page.waitForFunction(() => /10\.0\.0\.1/.test(document.querySelector('#history-body').textContent))
    await page.click('#history-restore')
    assert.match(await waitForStatus(page, /Восстановлена|не восстановлена/), /^Восстановлена версия от 30\.11\.2024 08:00:00/)
    assert.equal(asked.length, 1)
    assert.match(asked[0], /Восстановить версию от 30\.11\.2024 08:00:00\?/)
    assert.deepEqual(await server.file(name), older)
    const made = (await server.backups()).filter((file) => file !== backupFile)
    assert.equal(made.length, 1)
    assert.deepEqual(await server.backupFile(made[0]), loaded)
    // The editor is back with the version, and has the keyboard.
    await page.waitForFunction(() => document.querySelector('#editor').contains(document.activeElement))
    assert.match(await page.$eval('.jse-main', (node) => node.textContent), /10\.0\.0\.1/)
  })
})
