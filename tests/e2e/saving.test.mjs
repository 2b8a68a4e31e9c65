// Saving: what is stored is what the editor shows, or nothing is stored and the page says why.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import {
  crlf, editValue, sharedBrowser, save, scenario, statusText, toTableMode, toTextMode, toTreeMode, valueShowing,
} from './harness.mjs'

const browser = sharedBrowser()

const office = crlf('{\n  "a": 1,\n  "big": 12345678901234567890,\n  "f": 1.50\n}\n')

async function typeText(page, text) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(text)
}

test('shows the selected configuration, edits in tree mode and keeps long numbers', async () => {
  await scenario(browser(), { selected: 'Офис', files: { 'Офис': office }, backups: true }, async ({ server, page }) => {
    assert.equal(await page.locator('#heading').textContent(), 'Конфигурация «Офис»')
    assert.match(await page.title(), /Офис/)
    await editValue(page, valueShowing(page, '1'), '2')
    await page.locator('#modified').waitFor({ state: 'visible' })
    assert.match(await save(page), /Сохранено/)
    assert.deepEqual(await server.file('Офис'), crlf('{\n  "a": 2,\n  "big": 12345678901234567890,\n  "f": 1.50\n}\n'))
    const backups = await server.backups()
    assert.equal(backups.length, 1)
    assert.match(backups[0], /^Офис_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt$/)
    assert.equal(await page.locator('#modified').isVisible(), false)
  })
})

test('a value still being typed in tree mode is stored by Ctrl+S, and marks the page changed', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office }, dismissDialogs: true }, async ({ server, page, dialogs }) => {
    await editValue(page, valueShowing(page, '1.50'), '2.75', { commit: false })
    assert.equal(await page.locator('#modified').isVisible(), true)
    // Leaving now would lose the typing: the browser asks first.
    await page.reload({ timeout: 2000 }).catch(() => {})
    assert.deepEqual(dialogs, ['beforeunload'])
    assert.match(await save(page, 'keyboard'), /Сохранено/)
    assert.deepEqual(await server.file('net'), crlf('{\n  "a": 1,\n  "big": 12345678901234567890,\n  "f": 2.75\n}\n'))
    assert.equal(await page.locator('#modified').isVisible(), false)
  })
})

test('a value the editor keeps open after the page\'s own Enter is not stored half-typed: the page says to finish it', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, '1.50'), '2.75', { commit: false })
    // The Enter the page sends to end the typing never reaches the editor.
    await page.evaluate(() => {
      window.keepEnter = (event) => {
        if (!event.isTrusted && event.key === 'Enter') event.stopImmediatePropagation()
      }
      document.addEventListener('keydown', window.keepEnter, true)
    })
    assert.match(await save(page, 'keyboard'), /^Сохранение отменено: закончите ввод значения/)
    assert.deepEqual(await server.file('net'), office)
    assert.equal(await page.locator('#modified').isVisible(), true)

    await page.evaluate(() => document.removeEventListener('keydown', window.keepEnter, true))
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+S')
    await page.waitForFunction(() => /^Сохранено/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file('net'), crlf('{\n  "a": 1,\n  "big": 12345678901234567890,\n  "f": 2.75\n}\n'))
  })
})

test('text typed just before leaving is covered by the leave warning', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office }, dismissDialogs: true }, async ({ server, page, dialogs }) => {
    await toTextMode(page)
    await page.locator('.cm-content').click()
    await page.keyboard.type('x')
    await page.reload({ timeout: 2000 }).catch(() => {})
    assert.deepEqual(dialogs, ['beforeunload'])
    assert.deepEqual(await server.file('net'), office)
  })
})

test('with an editor dialog open Ctrl+S stores nothing, not even the nested content', async () => {
  const text = crlf('{\n  "a": 1,\n  "list": [\n    {"id": 1, "v": [1, 2]},\n    {"id": 2, "v": [3]}\n  ]\n}\n')
  await scenario(browser(), { selected: 'nested', files: { nested: text } }, async ({ server, page }) => {
    await toTableMode(page)
    await page.locator('.jse-nested-array-action').first().click()
    const modal = page.locator('dialog.jse-modal[open]')
    await modal.waitFor()
    await modal.locator('.jse-group-button').first().click()
    await modal.locator('.cm-content').waitFor()
    assert.match(await save(page, 'keyboard'), /Сохранение отменено: сначала закройте/)
    assert.deepEqual(await server.file('nested'), text)
  })
})

test('edits in text mode and saves with Ctrl+S at once', async () => {
  await scenario(browser(), { selected: 'net', files: { net: '{"ip":"10.0.0.1"}' } }, async ({ server, page }) => {
    await toTextMode(page)
    await typeText(page, '{"ip": "10.0.0.2", "mask": 24}')
    assert.match(await save(page, 'keyboard'), /Сохранено/)
    assert.deepEqual(await server.file('net'), Buffer.from('{"ip": "10.0.0.2", "mask": 24}\r\n'))
  })
})

test('a text stored with a line break added at its end is the file\'s text: saving it again sends nothing', async () => {
  await scenario(browser(), { selected: 'net', files: { net: '{"ip":"10.0.0.1"}\r\n' } }, async ({ server, page, requests }) => {
    await toTextMode(page)
    await typeText(page, '{"ip": "10.0.0.2"}')
    assert.match(await save(page, 'keyboard'), /Сохранено/)
    assert.deepEqual(await server.file('net'), Buffer.from('{"ip": "10.0.0.2"}\r\n'))
    assert.equal(await page.locator('#modified').isVisible(), false)
    const before = requests.length
    // The status line still tells of the first save: cleared, so that the second one's end shows.
    await page.evaluate(() => { document.querySelector('#status').textContent = '' })
    assert.match(await save(page, 'keyboard'), /Изменений нет/)
    assert.equal(requests.length, before)
  })
})

test('a backup that cannot be made stores nothing, and the page says why and what to do', async () => {
  const old = '{"ip":"10.0.0.1"}\r\n'
  await scenario(browser(), { selected: 'net', files: { net: old }, backups: true }, async ({ server, page }) => {
    await writeFile(join(server.dir, 'backup'), 'a file where the backup directory should be')
    await toTextMode(page)
    await typeText(page, '{"ip": "10.0.0.2"}')
    const status = await save(page, 'keyboard')
    assert.match(status, /^Не сохранено: не удалось создать резервную копию .*backup.*отключите резервные копии/)
    assert.deepEqual(await server.file('net'), Buffer.from(old))
    assert.match(await page.locator('#status').getAttribute('role'), /alert/)
  })
})

test('«Изменено» follows the content: undo back to the loaded text is no change, and an unchanged configuration is not sent', async () => {
  await scenario(browser(), { selected: 'u', files: { u: office }, backups: true }, async ({ server, page, requests }) => {
    await editValue(page, valueShowing(page, '1'), '7')
    assert.equal(await page.locator('#modified').isVisible(), true)
    await page.keyboard.press('Escape')
    await page.keyboard.press('Control+Z')
    await page.locator('#modified').waitFor({ state: 'hidden' })
    await toTextMode(page)
    await toTreeMode(page)
    assert.equal(await page.locator('#modified').isVisible(), false)
    const before = requests.length
    assert.match(await save(page), /Изменений нет/)
    assert.equal(requests.length, before)
    assert.deepEqual(await server.backups(), [])
    assert.deepEqual(await server.file('u'), office)
  })
})

test('«Сохранено» gives way to «Изменено» on the next change', async () => {
  await scenario(browser(), { selected: 's', files: { s: office } }, async ({ page }) => {
    await editValue(page, valueShowing(page, '1'), '3')
    assert.match(await save(page), /Сохранено/)
    await editValue(page, valueShowing(page, '3'), '4')
    assert.equal(await page.locator('#modified').isVisible(), true)
    assert.doesNotMatch(await statusText(page), /Сохранено/)
  })
})

test('a configuration without a file opens empty and saving creates it', async () => {
  await scenario(browser(), { selected: 'Новая' }, async ({ server, page }) => {
    assert.match(await page.locator('#notice').textContent(), /сохранение создаст файл/)
    assert.match(await save(page), /Сохранено/)
    assert.deepEqual(await server.file('Новая'), Buffer.from('{}\r\n'))
  })
})

// The questions the page asked, while the harness answers them.
function questions(page) {
  const asked = []
  page.on('dialog', (dialog) => asked.push(dialog.message()))
  return asked
}

test('invalid JSON is refused with the place of the error', async () => {
  await scenario(browser(), { selected: 'bad', files: { bad: '{"a":1}' }, dismissDialogs: true }, async ({ server, page }) => {
    const asked = questions(page)
    await toTextMode(page)
    await typeText(page, '{\n  "a": \n}')
    const status = await save(page)
    assert.match(status, /Сохранение отменено/)
    assert.match(status, /строка 3, столбец 1/)
    assert.equal(asked.length, 1)
    assert.match(asked[0], /ошибка JSON — .*строка 3, столбец 1/)
    assert.equal(await page.locator('#status').getAttribute('role'), 'alert')
    assert.deepEqual(await server.file('bad'), Buffer.from('{"a":1}'))
  })
})

test('a text that is not JSON is stored in any mode only when the user agrees to a question naming the error and its line', async (t) => {
  const old = '{"a":1}\r\n'
  const cases = [
    ['tree, dismissed', toTreeMode, false],
    ['table, dismissed', toTableMode, false],
    ['tree, agreed', toTreeMode, true],
    ['text, agreed', null, true],
  ]
  for (const [name, toMode, agree] of cases) {
    await t.test(name, async () => {
      await scenario(browser(), { selected: 'bad', files: { bad: old }, dismissDialogs: !agree }, async ({ server, page, requests }) => {
        const asked = questions(page)
        await toTextMode(page)
        await page.locator('.cm-content').click()
        await page.keyboard.press('Control+End')
        await page.keyboard.type(',,')
        if (toMode) await toMode(page)
        const sent = requests.length
        const status = await save(page, 'keyboard')
        assert.equal(asked.length, 1)
        assert.match(asked[0], /ошибка JSON — .*строка 2, столбец 1/)
        if (agree) {
          assert.match(status, /Сохранено/)
          assert.deepEqual(await server.file('bad'), Buffer.from(old + ',,\r\n'))
        } else {
          assert.match(status, /Сохранение отменено: в тексте ошибка JSON — .*строка 2, столбец 1/)
          assert.equal(requests.length, sent)
          assert.deepEqual(await server.file('bad'), Buffer.from(old))
        }
      })
    })
  }
})

test('a text the tree can show only repaired is stored as shown: the whole repaired text, said before any save', async (t) => {
  const repaired = crlf('{\n  "a": 7,\n  "b": [\n    1,\n    2\n  ]\n}\n')
  const cases = [
    ['a trailing comma', crlf('{\n  "a": 1,\n  "b": [1, 2,],\n}\n')],
    ['a comment', crlf('{\n  // доступ\n  "a": 1,\n  "b": [1, 2]\n}\n')],
    ['cut short', crlf('{\n  "a": 1,\n  "b": [1, 2')],
  ]
  for (const [name, broken] of cases) {
    await t.test(name, async () => {
      await scenario(browser(), { selected: 'r', files: { r: broken } }, async ({ server, page }) => {
        await page.locator('.jse-text-mode').waitFor()
        await toTreeMode(page)
        await page.waitForFunction(() => /исправил его автоматически.*записан заново целиком/.test(document.querySelector('#notice').textContent))
        assert.equal(await page.locator('#modified').isVisible(), true)
        await editValue(page, valueShowing(page, '1'), '7')
        assert.match(await save(page), /Сохранено/)
        assert.deepEqual(await server.file('r'), repaired)
        // Text mode shows what was stored.
        await toTextMode(page)
        assert.match(await page.locator('.cm-content').innerText(), /"a": 7,\n {2}"b": \[\n {4}1,/)
      })
    })
  }
})

test('a UTF-8 byte-order mark stays in the file; edits change only the edited bytes', async () => {
  const bom = Buffer.from([0xef, 0xbb, 0xbf])
  const text = (a, tail = '') => Buffer.concat([bom, crlf(`{\n  "a": ${a},\n  "b": "текст"\n}\n${tail}`)])
  await scenario(browser(), { selected: 'bom', files: { bom: text(1) } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, '1'), '2')
    assert.match(await save(page), /Сохранено/)
    assert.deepEqual(await server.file('bom'), text(2))
    await toTextMode(page)
    assert.match(await page.locator('.cm-content').innerText(), /^\{/)
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' ')
    assert.match(await save(page, 'keyboard'), /Сохранено/)
    assert.deepEqual(await server.file('bom'), text(2, ' \n'))
  })
})

test('a name with Cyrillic letters and a double quote shows and round-trips', async () => {
  const name = 'Склад "Север" №2'
  await scenario(browser(), { selected: name, files: { [name]: '{"x":true}' } }, async ({ server, page }) => {
    assert.equal(await page.locator('#heading').textContent(), `Конфигурация «${name}»`)
    await toTextMode(page)
    await typeText(page, '{"x":false}')
    assert.match(await save(page), /Сохранено/)
    assert.deepEqual(await server.file(name), Buffer.from('{"x":false}\r\n'))
  })
})

test('a file that is not JSON opens as text with the error shown', async () => {
  await scenario(browser(), { selected: 'text', files: { text: 'not json at all' } }, async ({ page }) => {
    await page.locator('.cm-content').waitFor()
    assert.match(await page.locator('#notice').textContent(), /не является корректным JSON/)
    assert.match(await page.locator('.cm-content').textContent(), /not json at all/)
  })
})

test('a UTF-16 file opens read-only and cannot be overwritten', async () => {
  const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('{"a": 1}\r\n', 'utf16le')])
  await scenario(browser(), { selected: 'wide', files: { wide: utf16 } }, async ({ server, page, requests }) => {
    await page.locator('#notice').waitFor()
    assert.match(await page.locator('#notice').textContent(), /UTF-16/)
    assert.equal(await page.locator('#notice').getAttribute('role'), 'alert')
    assert.equal(await page.locator('#save').isDisabled(), true)
    const before = requests.length
    await page.locator('.jse-main').click()
    await page.keyboard.press('Control+S')
    assert.match(await statusText(page), /только для просмотра/)
    assert.equal(requests.length, before)
    assert.deepEqual(await server.file('wide'), utf16)
  })
})

test('with nothing selected the page says what to do', async () => {
  await scenario(browser(), { selected: '' }, async ({ page }) => {
    assert.match(await page.locator('.empty').textContent(), /Выберите конфигурацию/)
    assert.equal(await page.locator('#save').isDisabled(), true)
  })
})

test('a reload that finds no connection keeps the edits, and the save button stores them once the program answers', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, '1'), '3')
    await page.route(/OFFgetcon=/, (route) => route.abort())
    await page.locator('#reload').click()
    await page.waitForFunction(() => /Нет связи/.test(document.querySelector('#status').textContent))
    await page.unroute(/OFFgetcon=/)
    assert.equal(await page.locator('#modified').isVisible(), true)
    assert.equal(await page.locator('#save').isEnabled(), true)
    assert.match(await save(page), /Сохранено/)
    assert.deepEqual(await server.file('net'), crlf('{\n  "a": 3,\n  "big": 12345678901234567890,\n  "f": 1.50\n}\n'))
  })
})

test('the program out of reach when a save checks the file: the page says so and keeps the edit', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, '1'), '5')
    await page.route(/OFFgetcon=/, (route) => route.abort())
    const status = await save(page)
    assert.match(status, /^Нет связи с программой: конфигурация не сохранена, изменения остались в редакторе/)
    assert.equal(await page.locator('#modified').isVisible(), true)
    assert.deepEqual(await server.file('net'), office)
  })
})

test('moving through the editor\'s bar with Tab and Shift+Tab changes nothing: no mark, no warning on leaving', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office } }, async ({ page, dialogs }) => {
    await page.locator('.jse-menu').first().locator('button').first().focus()
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key)
      assert.equal(await page.locator('#modified').isVisible(), false, key)
    }
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BUTTON')
    await page.reload()
    await page.locator('.jse-main').waitFor()
    assert.deepEqual(dialogs, [])
  })
})

test('after «Перечитать из файла» the focus is back in the editor', async () => {
  await scenario(browser(), { selected: 'net', files: { net: office } }, async ({ page }) => {
    await page.locator('#reload').click()
    await page.waitForFunction(() => document.querySelector('#editor').contains(document.activeElement))
    assert.equal(await page.locator('#reload').isDisabled(), false)
  })
})

// Makes the page's next wait for a paint throw, as a fault of the page's own would: nothing on
// the page catches it.
function breakPaints(page) {
  return page.evaluate(() => {
    window.requestAnimationFrame = () => {
      throw new Error('a fault of the page')
    }
  })
}

// Makes the page's reads of the configuration come back broken: the status line and the
// headers arrive, then the connection breaks off after the first bytes. The stated length is
// not the file's, so the check before a store takes the file for changed and reads it whole.
function breakReads(page) {
  return page.evaluate(() => {
    const realFetch = window.fetch
    window.fetch = (url, init) => {
      if (!String(url).includes('OFFgetcon=')) return realFetch(url, init)
      const body = new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"a"'))
          controller.error(new TypeError('the connection broke off'))
        },
      })
      return Promise.resolve(new Response(body, { status: 200, headers: { 'Content-Length': '99999' } }))
    }
  })
}

test('a save or a reload that fails halfway says so and leaves no button disabled', async (t) => {
  // [case, what breaks, how it starts, what the status line says (null: a step throws)]
  const cases = [
    ['a save whose check reads a broken file', breakReads, (page) => page.locator('#save').click(), /не удалось прочитать файл для проверки/],
    ['a reload that reads a broken file', breakReads, (page) => page.locator('#reload').click(), /Нет связи с программой/],
    ['a save whose step throws', breakPaints, (page) => page.locator('#save').click(), null],
  ]
  for (const [name, breakIt, start, said] of cases) {
    await t.test(name, async () => {
      await scenario(browser(), { selected: 'net', files: { net: office } }, async ({ server, page }) => {
        await editValue(page, valueShowing(page, '1'), '7')
        const errors = []
        page.on('pageerror', (error) => errors.push(error))
        await breakIt(page)
        const failure = said ? null : page.waitForEvent('pageerror')
        await start(page)
        if (said) {
          await page.locator('#status[role="alert"]').waitFor()
          assert.match(await statusText(page), said)
          assert.deepEqual(errors, [])
        } else {
          await failure
        }
        for (const button of ['#save', '#reload', '#changes', '#history']) {
          assert.equal(await page.locator(button).isEnabled(), true, button)
        }
        assert.equal(await page.locator('#modified').isVisible(), true)
        assert.deepEqual(await server.file('net'), office)
      })
    })
  }
})
