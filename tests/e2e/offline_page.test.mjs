import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { crlf, launchBrowser, openPage, startServer } from './harness.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

// Runs one scenario against its own server and page; checks that the page asked nothing
// of any other host.
async function scenario(options, body) {
  const server = await startServer(options)
  const view = await openPage(browser, server)
  try {
    await body({ server, page: view.page })
    const origin = `http://localhost:${server.port}/`
    const foreign = view.requests.filter((url) => !url.startsWith(origin) && !url.startsWith('data:'))
    assert.deepEqual(foreign, [])
  } finally {
    await view.close()
    await server.stop()
  }
}

const statusText = (page) => page.locator('#status').textContent()
async function saveAndWait(page) {
  await page.locator('#save').click()
  await page.waitForFunction(() => /Сохранено|Сохранение отменено|Не удалось|Программа не смогла/.test(document.querySelector('#status').textContent))
}
async function toTextMode(page) {
  await page.locator('.jse-menu button[title^="Switch to text mode"]').click()
  await page.locator('.cm-content').waitFor()
}
async function typeText(page, text) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(text)
}

test('shows the selected configuration, edits in tree mode and keeps long numbers', async () => {
  await scenario({ selected: 'Офис', files: { 'Офис': '{"a":1,"big":12345678901234567890,"f":1.50}' }, backups: true },
    async ({ server, page }) => {
      await page.locator('.jse-tree-mode').waitFor()
      assert.equal(await page.locator('#heading').textContent(), 'Конфигурация «Офис»')
      assert.match(await page.title(), /Офис/)

      const value = page.locator('.jse-value').first()
      assert.equal((await value.textContent()).trim(), '1')
      await value.dblclick()
      await page.keyboard.press('Control+A')
      await page.keyboard.type('2')
      await page.keyboard.press('Enter')
      await page.locator('#modified').waitFor({ state: 'visible' })
      await saveAndWait(page)
      assert.match(await statusText(page), /Сохранено/)
      assert.deepEqual(await server.file('Офис'),
        crlf('{\n  "a": 2,\n  "big": 12345678901234567890,\n  "f": 1.50\n}\n'))
      const backups = await server.backups()
      assert.equal(backups.length, 1)
      assert.match(backups[0], /^Офис_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt$/)
      assert.equal(await page.locator('#modified').isVisible(), false)
    })
})

test('edits in text mode and saves with Ctrl+S', async () => {
  await scenario({ selected: 'net', files: { net: '{"ip":"10.0.0.1"}' } }, async ({ server, page }) => {
    await page.locator('.jse-tree-mode').waitFor()
    await toTextMode(page)
    await typeText(page, '{"ip": "10.0.0.2", "mask": 24}')
    await page.keyboard.press('Control+S')
    await page.waitForFunction(() => /Сохранено/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file('net'), Buffer.from('{"ip": "10.0.0.2", "mask": 24}\r\n'))
  })
})

test('a configuration without a file opens empty and saving creates it', async () => {
  await scenario({ selected: 'Новая' }, async ({ server, page }) => {
    await page.locator('.jse-tree-mode').waitFor()
    assert.match(await page.locator('#notice').textContent(), /сохранение создаст файл/)
    await saveAndWait(page)
    assert.deepEqual(await server.file('Новая'), Buffer.from('{}\r\n'))
  })
})

test('invalid JSON is refused with the place of the error', async () => {
  await scenario({ selected: 'bad', files: { bad: '{"a":1}' } }, async ({ server, page }) => {
    await page.locator('.jse-tree-mode').waitFor()
    await toTextMode(page)
    await typeText(page, '{\n  "a": \n}')
    await saveAndWait(page)
    const status = await statusText(page)
    assert.match(status, /Сохранение отменено/)
    assert.match(status, /строка 3, столбец 1/)
    assert.deepEqual(await server.file('bad'), Buffer.from('{"a":1}'))
  })
})

test('a name with Cyrillic letters and a double quote shows and round-trips', async () => {
  const name = 'Склад "Север" №2'
  await scenario({ selected: name, files: { [name]: '{"x":true}' } }, async ({ server, page }) => {
    await page.locator('.jse-tree-mode').waitFor()
    assert.equal(await page.locator('#heading').textContent(), `Конфигурация «${name}»`)
    await toTextMode(page)
    await typeText(page, '{"x":false}')
    await saveAndWait(page)
    assert.deepEqual(await server.file(name), Buffer.from('{"x":false}\r\n'))
  })
})

test('an unchanged configuration is saved byte for byte', async () => {
  const bytes = Buffer.from('{"b":2,\r\n   "c":[1,2],  "n":1.000}\r\n')
  await scenario({ selected: 'same', files: { same: bytes } }, async ({ server, page }) => {
    await page.locator('.jse-tree-mode').waitFor()
    await saveAndWait(page)
    assert.match(await statusText(page), /Сохранено/)
    assert.deepEqual(await server.file('same'), bytes)
  })
})

test('a file that is not JSON opens as text with the error shown', async () => {
  await scenario({ selected: 'text', files: { text: 'not json at all' } }, async ({ page }) => {
    await page.locator('.cm-content').waitFor()
    assert.match(await page.locator('#notice').textContent(), /не является корректным JSON/)
    assert.match(await page.locator('.cm-content').textContent(), /not json at all/)
  })
})

test('with nothing selected the page says what to do', async () => {
  await scenario({ selected: '' }, async ({ page }) => {
    await page.locator('.empty').waitFor()
    assert.match(await page.locator('.empty').textContent(), /Выберите конфигурацию/)
    assert.equal(await page.locator('#save').isDisabled(), true)
  })
})
