// Conflicts: nothing is stored over a change on disk that the page has not shown.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { rm, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { crlf, editValue, sharedBrowser, openPage, save, scenario, startServer, toTextMode, valueShowing } from './harness.mjs'

const browser = sharedBrowser()

const loaded = crlf('{\n  "a": 1,\n  "b": 2\n}\n')

async function conflictShown(page) {
  const dialog = page.locator('#conflict-dialog')
  await dialog.waitFor()
  return dialog
}

test('two tabs: the second save shows the first one\'s change and stores nothing until told', async () => {
  const server = await startServer({ selected: 'net', files: { net: loaded }, backups: true })
  const context = await browser().newContext({ viewport: { width: 1200, height: 800 } })
  try {
    const a = await openPage(browser(), server, { context })
    const b = await openPage(browser(), server, { context })
    await editValue(b.page, valueShowing(b.page, '2'), '20')
    assert.match(await save(b.page), /Сохранено/)
    const fromB = crlf('{\n  "a": 1,\n  "b": 20\n}\n')
    assert.deepEqual(await server.file('net'), fromB)

    await editValue(a.page, valueShowing(a.page, '1'), '10')
    assert.match(await save(a.page), /Не сохранено: файл изменился/)
    const dialog = await conflictShown(a.page)
    // Both sides are shown: the file as B left it, and A's version.
    assert.match(await dialog.locator('.cm-merge-a').textContent(), /"b": 20/)
    assert.match(await dialog.locator('.cm-merge-b').textContent(), /"a": 10/)
    assert.deepEqual(await server.file('net'), fromB)

    // Going on editing keeps A's change and stores nothing.
    await dialog.locator('button[data-choice="edit"]').click()
    assert.equal(await a.page.locator('#modified').isVisible(), true)
    assert.deepEqual(await server.file('net'), fromB)

    // Overwriting is a choice made with the difference in view.
    await a.page.locator('#save').click()
    await (await conflictShown(a.page)).locator('button[data-choice="overwrite"]').click()
    await a.page.waitForFunction(() => /Сохранено/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file('net'), crlf('{\n  "a": 10,\n  "b": 2\n}\n'))
    // The dialog gone, the keyboard is the editor's again.
    await a.page.waitForFunction(() => document.querySelector('#editor').contains(document.activeElement))
    assert.equal((await server.backups()).length, 2)
  } finally {
    await context.close()
    await server.stop()
  }
})

test('a change by another program: reloading takes the file and drops the edits after a confirmation', async () => {
  await scenario(browser(), { selected: 'c', files: { c: loaded } }, async ({ server, page, dialogs }) => {
    await toTextMode(page)
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' ')
    const outside = Buffer.from('{"from": "controller"}\r\n')
    await writeFile(join(server.dir, 'c.txt'), outside)
    assert.match(await save(page, 'keyboard'), /Не сохранено/)
    await (await conflictShown(page)).locator('button[data-choice="reload"]').click()
    await page.waitForFunction(() => /прочитана/.test(document.querySelector('#status').textContent))
    assert.deepEqual(dialogs, ['confirm'])
    assert.match(await page.locator('.jse-main').textContent(), /controller/)
    assert.equal(await page.locator('#modified').isVisible(), false)
    assert.deepEqual(await server.file('c'), outside)
    await page.waitForFunction(() => document.querySelector('#editor').contains(document.activeElement))
  })
})

test('a file removed after loading is not silently created again', async () => {
  await scenario(browser(), { selected: 'gone', files: { gone: loaded } }, async ({ server, page }) => {
    await editValue(page, valueShowing(page, '1'), '5')
    await rm(join(server.dir, 'gone.txt'))
    assert.match(await save(page), /Не сохранено/)
    const dialog = await conflictShown(page)
    assert.match(await dialog.textContent(), /удалён/)
    await dialog.locator('button[data-choice="edit"]').click()
    await assert.rejects(server.file('gone'))
  })
})

test('the changes view shows the edits against the loaded text', async () => {
  await scenario(browser(), { selected: 'v', files: { v: loaded } }, async ({ page }) => {
    await editValue(page, valueShowing(page, '2'), '42')
    await page.locator('#changes').click()
    const dialog = page.locator('#changes-dialog')
    await dialog.waitFor()
    assert.match(await dialog.locator('.cm-merge-a').textContent(), /"b": 2(?!\d)/)
    assert.match(await dialog.locator('.cm-merge-b').textContent(), /"b": 42/)
    assert.ok(await dialog.locator('.cm-changedLine').count() > 0)
    await dialog.locator('button[data-choice="close"]').click()
    await dialog.waitFor({ state: 'detached' })
  })
})

// Whether the fonts of the element draw each character of its ::before and ::after with a
// glyph of their own, not the box every font draws for a character it lacks.
function markGlyphsDrawn(element) {
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 48
  const context = canvas.getContext('2d')
  const pixels = (text) => {
    context.clearRect(0, 0, 48, 48)
    context.fillText(text, 8, 32)
    return context.getImageData(0, 0, 48, 48).data.join()
  }
  const result = {}
  for (const part of ['::before', '::after']) {
    const style = getComputedStyle(element, part)
    context.font = style.fontSize + ' ' + style.fontFamily
    const mark = JSON.parse(style.content)
    // U+E000 is a private character: no font has it.
    result[part] = [...mark].every((c) => pixels(c) !== pixels('\ue000'))
  }
  return result
}

test('long unchanged stretches fold into a line whose marks are drawn, not shown as boxes', async () => {
  const lines = Array.from({ length: 30 }, (_, i) => `  "k${i}": ${i},`).join('\n')
  const long = crlf('{\n' + lines + '\n  "b": 2\n}\n')
  await scenario(browser(), { selected: 'v', files: { v: long } }, async ({ page }) => {
    await editValue(page, valueShowing(page, '2'), '42')
    await page.locator('#changes').click()
    const folded = page.locator('#changes-dialog .cm-collapsedLines').first()
    await folded.waitFor()
    assert.match(await folded.textContent(), /Без изменений строк: \d+/)
    assert.deepEqual(await folded.evaluate(markGlyphsDrawn), { '::before': true, '::after': true })
  })
})
