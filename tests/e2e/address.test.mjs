// A page address that names its configuration after "#": that one is shown and stored,
// whatever the program's window has selected, and another name put there opens that one.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { crlf, editValue, save, scenario, sharedBrowser, valueShowing } from './harness.mjs'

const browser = sharedBrowser()

const office = 'Офис, 2 этаж'
const files = { 'Склад': crlf('{\n  "склад": 1\n}\n'), [office]: crlf('{\n  "офис": 2\n}\n') }
const read = (name) => '/?OFFgetcon=' + encodeURIComponent(name)

test('the configuration the address names is read and stored, with none or another selected', async (t) => {
  for (const selected of ['', 'Склад']) {
    await t.test(selected ? 'another selected' : 'none selected', async () => {
      await scenario(browser(), { selected, files, at: '#' + encodeURIComponent(office) }, async ({ server, page, requests }) => {
        assert.equal(await page.locator('#heading').textContent(), 'Конфигурация «' + office + '»')
        assert.ok(requests.some((url) => url.endsWith(read(office))), requests.join('\n'))
        assert.ok(!requests.some((url) => url.endsWith(read('Склад'))), requests.join('\n'))
        await editValue(page, valueShowing(page, '2'), '3')
        assert.match(await save(page), /Сохранено/)
        assert.deepEqual(await server.file(office), crlf('{\n  "офис": 3\n}\n'))
        assert.deepEqual(await server.file('Склад'), files['Склад'])
      })
    })
  }
})

test('another name put into the address opens that configuration', async () => {
  await scenario(browser(), { selected: '', files, at: '#Склад' }, async ({ page }) => {
    await valueShowing(page, '1').waitFor()
    await page.evaluate((name) => { location.hash = '#' + name }, office)
    await page.waitForFunction((name) => document.querySelector('#heading').textContent.includes(name), office)
    await valueShowing(page, '2').waitFor()
    assert.equal(await page.locator('#heading').textContent(), 'Конфигурация «' + office + '»')
  })
})
