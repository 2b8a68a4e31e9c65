// The file keeps its form: an edit changes only its own bytes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { crlf, editValue, sharedBrowser, save, scenario, toTextMode, toTreeMode, valueShowing } from './harness.mjs'

const browser = sharedBrowser()

// Twenty lines with one-line objects, a tab-free two-space indent and CR LF breaks.
const devices = crlf(`{
  "network": { "ip": "192.168.0.10", "mask": 24, "gateway": "192.168.0.1" },
  "inputs": [
    { "id": 1, "name": "Дверь", "delay": 1.50 },
    { "id": 2, "name": "Окно", "delay": 0.25 },
    { "id": 3, "name": "Ворота", "delay": 3.00 }
  ],
  "outputs": [ 1, 2, 3 ],
  "zones": {
    "north": { "inputs": [1, 2], "armed": false },
    "south": { "inputs": [3], "armed": true }
  },
  "serial": 12345678901234567890,
  "schedule": {
    "weekdays": "08:00-18:00",
    "weekend": null
  },
  "comment": "склад",
  "version": 7
}
`)

test('one changed value in tree mode changes only that value\'s bytes', async () => {
  await scenario(browser(), { selected: 'dev', files: { dev: devices } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, '7'), '8')
    assert.match(await save(page), /Сохранено/)
    const stored = (await server.file('dev')).toString()
    assert.equal(stored, devices.toString().replace('"version": 7', '"version": 8'))
  })
})

test('looking at text mode after a tree edit, then saving, writes no mixed line breaks', async () => {
  await scenario(browser(), { selected: 'dev', files: { dev: devices } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, 'склад'), 'склад 2')
    await toTextMode(page)
    assert.match(await page.locator('.cm-content').textContent(), /"network": \{ "ip"/)
    await toTreeMode(page)
    assert.match(await save(page), /Сохранено/)
    assert.equal((await server.file('dev')).toString(), devices.toString().replace('"склад"', '"склад 2"'))
  })
})

test('typing new lines in text mode keeps the file\'s CR LF', async () => {
  await scenario(browser(), { selected: 'dev', files: { dev: devices } }, async ({ server, page }) => {
    await toTextMode(page)
    await page.locator('.cm-line', { hasText: '"version": 7' }).click()
    await page.keyboard.press('End')
    await page.keyboard.type(',')
    await page.keyboard.press('Enter')
    await page.keyboard.type('"extra": true')
    assert.match(await save(page, 'keyboard'), /Сохранено/)
    const stored = (await server.file('dev')).toString()
    assert.doesNotMatch(stored, /[^\r]\n/)
    assert.equal(JSON.parse(stored).extra, true)
    assert.match(stored, /"network": \{ "ip": "192\.168\.0\.10", "mask": 24, "gateway": "192\.168\.0\.1" \},\r\n/)
  })
})

test('text mode on a CR LF file: saves in a row store exact bytes, and typing back to the stored text is no change', async () => {
  await scenario(browser(), { selected: 'dev', files: { dev: devices } }, async ({ server, page, requests }) => {
    await toTextMode(page)
    const version = page.locator('.cm-line', { hasText: '"version": ' })
    const retype = async (digit) => {
      await version.click()
      await page.keyboard.press('End')
      await page.keyboard.press('Backspace')
      await page.keyboard.type(digit)
    }
    for (const digit of ['8', '9']) {
      await retype(digit)
      assert.match(await save(page, 'keyboard'), /Сохранено/)
      assert.equal((await server.file('dev')).toString(), devices.toString().replace('"version": 7', `"version": ${digit}`))
    }
    await retype('5')
    await page.locator('#modified').waitFor({ state: 'visible' })
    await retype('9')
    await page.locator('#modified').waitFor({ state: 'hidden' })
    const before = requests.length
    assert.match(await save(page, 'keyboard'), /Изменений нет/)
    assert.equal(requests.length, before)
  })
})

test('undo in text mode stops at the loaded text: switching modes adds nothing to undo, so the editor\'s own printing never comes in', async () => {
  await scenario(browser(), { selected: 'dev', files: { dev: devices } }, async ({ server, page, requests }) => {
    const undo = page.locator('.jse-menu').first().locator('.jse-undo')
    await toTextMode(page)
    assert.equal(await undo.isDisabled(), true)
    await page.locator('.cm-line', { hasText: '"version": 7' }).click()
    await page.keyboard.press('End')
    await page.keyboard.type(' ')
    await page.locator('#modified').waitFor({ state: 'visible' })
    await undo.waitFor({ state: 'visible' })
    await page.waitForFunction(() => !document.querySelector('.jse-menu .jse-undo').disabled)
    for (let i = 0; i < 3; i++) await page.keyboard.press('Control+Z')
    await page.waitForFunction(() => document.querySelector('.jse-menu .jse-undo').disabled)
    await page.locator('#modified').waitFor({ state: 'hidden' })
    assert.match(await page.locator('.cm-content').textContent(), /"network": \{ "ip"/)
    await toTreeMode(page)
    assert.equal(await undo.isDisabled(), true)
    const sent = requests.length
    assert.match(await save(page), /Изменений нет/)
    assert.equal(requests.length, sent)
    assert.deepEqual(await server.file('dev'), devices)
  })
})
