// Russian throughout: the page's own texts and the editor's buttons, menus, tooltips,
// dialogs and parser messages.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { sharedBrowser, save, scenario, toTableMode, toTextMode, toTreeMode, valueShowing } from './harness.mjs'

const browser = sharedBrowser()

// Keys and values in Cyrillic, so any Latin word left on screen belongs to the interface.
const config = Buffer.from(JSON.stringify({
  'сеть': { 'адрес': 'десять', 'маска': 24 },
  'входы': [{ 'номер': 1, 'имя': 'Дверь' }, { 'номер': 2, 'имя': 'Окно' }],
}, null, 2).replace(/\n/g, '\r\n') + '\r\n')

// Key names and the data format are the same in every language.
const allowed = new Set(['Ctrl', 'Shift', 'Alt', 'Enter', 'Tab', 'Esc', 'Escape', 'Backspace', 'Delete', 'Del', 'Insert',
  'JSON', 'JSONPath', 'JMESPath', 'Lodash', 'JavaScript', 'JSONQuery', 'UTF', 'Windows', 'Cmd', 'Meta', 'Home', 'End', 'Web'])

// Every Latin word a user can read or hear in the given part of the page: its text, and
// its tooltips, labels and placeholders. Code shown as code (query function names, a link
// to a query language's site) is not interface text.
async function englishIn(page, selector) {
  const words = await page.evaluate((selector) => {
    const out = []
    for (const root of document.querySelectorAll(selector)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement
        if (!parent || parent.closest('code, a, textarea, script, style')) continue
        if (parent.checkVisibility && !parent.checkVisibility()) continue
        out.push(node.textContent)
      }
      for (const node of root.querySelectorAll('[title], [aria-label], [placeholder]')) {
        out.push(node.getAttribute('title') || '', node.getAttribute('aria-label') || '', node.getAttribute('placeholder') || '')
      }
    }
    return out.join(' ').match(/[A-Za-z]{3,}/g) || []
  }, selector)
  return [...new Set(words.filter((word) => !allowed.has(word)))]
}

test('tree mode, its context menu and the table mode are Russian; «Extract» is not offered', async () => {
  await scenario(browser(), { selected: 'ру', files: { 'ру': config } }, async ({ page }) => {
    assert.deepEqual(await englishIn(page, 'body'), [])
    await valueShowing(page, 'десять').click({ button: 'right' })
    await page.locator('div.jse-contextmenu').waitFor()
    assert.deepEqual(await englishIn(page, 'div.jse-contextmenu'), [])
    assert.doesNotMatch(await page.locator('div.jse-contextmenu').innerText(), /Извлечь|Extract/)
    await page.keyboard.press('Escape')
    await toTableMode(page)
    assert.deepEqual(await englishIn(page, '.jse-main'), [])
    assert.equal(await page.locator('.jse-nested-property button:visible').count(), 1)
  })
})

test('text mode and its parser messages are Russian, with line and column', async () => {
  await scenario(browser(), { selected: 'ру', files: { 'ру': config }, dismissDialogs: true }, async ({ page }) => {
    const asked = []
    page.on('dialog', (dialog) => asked.push(dialog.message()))
    await toTextMode(page)
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('}')
    await page.locator('.jse-status-bar, .jse-message').first().waitFor()
    await page.waitForTimeout(600)
    assert.deepEqual(await englishIn(page, '.jse-main'), [])
    const status = await save(page)
    assert.match(status, /Сохранение отменено: в тексте ошибка JSON — .*строка \d+, столбец \d+/)
    assert.deepEqual((status.match(/[A-Za-z]{3,}/g) ?? []).filter((word) => !allowed.has(word)), [])
    // The question before storing such a text is Russian too.
    assert.equal(asked.length, 1)
    assert.deepEqual((asked[0].match(/[A-Za-z]{3,}/g) ?? []).filter((word) => !allowed.has(word)), [])
  })
})

test('the sort and transform dialogs are Russian', async () => {
  await scenario(browser(), { selected: 'ру', files: { 'ру': config } }, async ({ page }) => {
    await toTreeMode(page)
    for (const name of ['sort', 'transform']) {
      await page.locator(`.jse-menu .jse-${name}`).first().click()
      const modal = page.locator('dialog.jse-modal[open]')
      await modal.waitFor()
      assert.deepEqual(await englishIn(page, 'dialog.jse-modal[open]'), [], name)
      await page.keyboard.press('Escape')
      await modal.waitFor({ state: 'detached' })
    }
  })
})

test('the history panel is Russian, with one version shown and with two compared', async () => {
  const backupFiles = { 'ру_2025-03-05_14-07-09.txt': config, 'ру_2025-03-05_14-07-09_2.txt': Buffer.from('{}\r\n') }
  await scenario(browser(), { selected: 'ру', files: { 'ру': config }, backupFiles }, async ({ page }) => {
    await page.locator('#history').click()
    const rows = page.locator('.history-row')
    await rows.nth(2).waitFor()
    await rows.nth(1).click()
    await page.locator('#history-body .cm-editor').waitFor()
    assert.deepEqual(await englishIn(page, 'body'), [])
    await rows.nth(2).click({ modifiers: ['Control'] })
    await page.locator('#history-body .cm-mergeView').waitFor()
    assert.deepEqual(await englishIn(page, 'body'), [])
  })
})

test('a path the document does not have, typed into the navigation bar, is said in Russian by the page, not in an English alert', async () => {
  await scenario(browser(), { selected: 'ру', files: { 'ру': config } }, async ({ page, dialogs }) => {
    await page.locator('.jse-navigation-bar-edit').click()
    const input = page.locator('.jse-navigation-bar-text')
    await input.fill('нет.такого')
    await input.press('Enter')
    await page.waitForFunction(() => /Такого пути в документе нет/.test(document.querySelector('#status').textContent))
    const status = await page.locator('#status').textContent()
    assert.deepEqual(status.match(/[A-Za-z]{3,}/g) ?? [], [])
    assert.deepEqual(dialogs, [])
  })
})

test('an error in a transform query is shown in Russian, with its place', async () => {
  await scenario(browser(), { selected: 'ру', files: { 'ру': config } }, async ({ page }) => {
    await page.locator('.jse-menu .jse-transform').first().click()
    const modal = page.locator('dialog.jse-modal[open]')
    await modal.locator('textarea').first().fill('filter(')
    const error = modal.locator('.jse-preview.jse-error')
    await error.waitFor()
    assert.match(await error.textContent(), /^Ошибка в запросе: .*\(позиция \d+\)$/)
    assert.deepEqual(await englishIn(page, 'dialog.jse-modal[open]'), [])
  })
})
