// Large configurations: stored whole, quickly, and never destroyed by the editor's limits.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { editValue, sharedBrowser, save, scenario, toTextMode, valueShowing } from './harness.mjs'

const browser = sharedBrowser()

// A configuration of about `bytes` bytes: one-line device records in a listed array.
function configuration(bytes) {
  const lines = ['{', '  "network": { "ip": "10.0.0.1", "mask": 24 },', '  "inputs": [']
  for (let i = 0, size = 0; size < bytes; i++) {
    const line = `    { "id": ${i}, "name": "Вход ${i}", "delay": 1.50, "ip": "192.168.${i % 255}.${i % 200}", "flags": [1, 2, 3], "nested": { "a": true, "b": null, "c": "текст ${i} & 100% + x" } },`
    lines.push(line)
    size += Buffer.byteLength(line) + 2
  }
  lines[lines.length - 1] = lines[lines.length - 1].slice(0, -1)
  lines.push('  ],', '  "version": 7', '}', '')
  return Buffer.from(lines.join('\r\n'))
}

test('a 25 MB configuration (a body three times its size would exceed the server\'s 64 MiB): unchanged is not sent; one tree edit stores that value only', { timeout: 240000 }, async () => {
  const big = configuration(25e6)
  await scenario(browser(), { selected: 'big', files: { big }, backups: true }, async ({ server, page }) => {
    assert.match(await save(page), /Изменений нет/)
    await editValue(page, valueShowing(page, '7'), '8')
    assert.match(await save(page), /Сохранено/)
    const stored = await server.file('big')
    assert.equal(stored.length, big.length)
    assert.ok(stored.equals(Buffer.from(big.toString().replace('"version": 7', '"version": 8'))))
  })
})

test('text mode beyond the editor\'s size limit: the banner shows, saving is exact', { timeout: 240000 }, async () => {
  const big = configuration(11 * 1024 * 1024)
  await scenario(browser(), { selected: 'big', files: { big } }, async ({ server, page }) => {
    await toTextMode(page)
    await page.locator('.jse-message.jse-error').first().waitFor()
    assert.match(await save(page), /Изменений нет/)
    await page.locator('.jse-message .jse-actions button').first().click()
    // The text is in the editor once its first lines show (only the lines in view are drawn, so
    // the end of the text is not there to wait for).
    await page.locator('.cm-line', { hasText: '"network": { "ip": "10.0.0.1"' }).waitFor({ timeout: 120000 })
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.press('Enter')
    assert.match(await save(page, 'keyboard'), /Сохранено/)
    const stored = await server.file('big')
    assert.ok(stored.equals(Buffer.concat([big, Buffer.from('\r\n')])))
  })
})
