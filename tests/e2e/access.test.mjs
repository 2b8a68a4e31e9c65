// Accessibility: axe-core finds no critical or serious violation in any state of the page, and
// the keyboard reaches the tree's content.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { crlf, editValue, sharedBrowser, scenario, toTableMode, toTextMode, valueShowing } from './harness.mjs'

const browser = sharedBrowser()
const axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// An array of rows, which the table opens in a dialog of its own, each row with an array in it.
const config = crlf(JSON.stringify({
  network: { ip: '192.168.0.10', mask: 24 },
  inputs: [{ id: 1, name: 'Дверь', zones: [1, 2] }, { id: 2, name: 'Окно', zones: [3] }],
}, null, 2) + '\n')
const name = 'Офис'
const backupFiles = {
  [name + '_2025-03-05_14-07-09.txt']: crlf('{\n  "network": {\n    "ip": "10.0.0.1"\n  }\n}\n'),
  [name + '_2025-03-05_14-07-09_2.txt']: crlf('{\n  "inputs": []\n}\n'),
}

// The critical and serious violations on the page as it is now, each as "rule (impact): where".
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource })
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] })
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }))
  })
  return found.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id} (${v.impact}, ${v.targets.length}): ${v.targets.slice(0, 3).join(' | ')}`)
}

// Looks at each state in turn and reports all that failed at once: state → violations.
function checker(page) {
  const found = {}
  return {
    check: async (state) => {
      found[state] = await violations(page)
    },
    done: () => assert.deepEqual(Object.fromEntries(Object.entries(found).filter(([, list]) => list.length)), {}),
  }
}

test('the editor in tree, text and table mode, and the table\'s nested-array dialog', async () => {
  await scenario(browser(), { selected: name, files: { [name]: config } }, async ({ page }) => {
    const axe = checker(page)
    await axe.check('tree')
    // A selected value is a state of the tree too: the navigation bar then shows its path.
    await valueShowing(page, 'Дверь').click()
    await axe.check('tree, a value selected')
    await toTextMode(page)
    await axe.check('text')
    // The configuration is an object: the table offers its arrays, each opened in a dialog
    // of its own, whose cells open the arrays nested in them.
    await toTableMode(page)
    await axe.check('table')
    await page.locator('.jse-nested-property button').first().click()
    await page.locator('dialog.jse-modal[open] .jse-table-cell').first().waitFor()
    await axe.check('nested-array dialog')
    // A row's own array, opened in the same dialog (Enter on it), with the way back.
    await page.locator('dialog.jse-modal[open] .jse-inline-value').first().click()
    await page.keyboard.press('Enter')
    await page.locator('dialog.jse-modal[open]', { hasText: 'Назад' }).waitFor()
    await axe.check('nested-array dialog, a row\'s array')
    axe.done()
  })
})

test('the history: the list, one version, a comparison', async () => {
  await scenario(browser(), { selected: name, files: { [name]: config }, backupFiles }, async ({ page }) => {
    const axe = checker(page)
    await editValue(page, valueShowing(page, '24'), '25')
    await page.locator('#history').click()
    const rows = page.locator('.history-row')
    await rows.nth(3).waitFor()
    await axe.check('history list')
    await rows.nth(2).click()
    await page.locator('#history-body .cm-editor').waitFor()
    await axe.check('one version')
    // The second version picked by its drawn box.
    await rows.nth(0).locator('.history-check').click()
    await page.locator('#history-body .cm-mergeView').waitFor()
    await axe.check('comparison')
    axe.done()
  })
})

test('the changes view and the conflict view', async () => {
  await scenario(browser(), { selected: name, files: { [name]: config } }, async ({ server, page }) => {
    const axe = checker(page)
    await editValue(page, valueShowing(page, '24'), '25')
    await page.locator('#changes').click()
    await page.locator('#changes-dialog .cm-mergeView').waitFor()
    await axe.check('changes')
    await page.keyboard.press('Escape')
    await page.locator('#changes-dialog').waitFor({ state: 'detached' })
    await writeFile(join(server.dir, name + '.txt'), '{"from": "controller"}\r\n')
    await page.locator('#save').click()
    await page.locator('#conflict-dialog .cm-mergeView').waitFor()
    await axe.check('conflict')
    axe.done()
  })
})

// The node of the tree selected now, as [its path, 'key' or 'value'], or null.
const selected = (page) => page.evaluate(() => {
  const node = document.querySelector('.jse-tree-mode .jse-selected-key, .jse-tree-mode .jse-selected-value')
  if (!node) return null
  return [decodeURIComponent(node.closest('[data-path]').dataset.path), node.classList.contains('jse-selected-key') ? 'key' : 'value']
})

test('Tab from the page\'s bar reaches the tree\'s content, where the keys select and edit a value', async () => {
  await scenario(browser(), { selected: name, files: { [name]: config } }, async ({ server, page }) => {
    await page.locator('#save').focus()
    let reached = false
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press('Tab')
      reached = await page.evaluate(() => document.activeElement?.matches('.jse-tree-mode [role="tree"]'))
    }
    assert.ok(reached, 'Tab never reached the tree')
    // Moving in and out of it changes nothing.
    for (const key of ['Tab', 'Shift+Tab']) {
      await page.keyboard.press(key)
      assert.equal(await page.locator('#modified').isVisible(), false, key)
    }
    assert.equal(await page.evaluate(() => document.activeElement?.matches('.jse-tree-mode [role="tree"]')), true)
    // Down through the nodes to the mask's key, right to its value, Enter to type over it.
    for (let i = 0; i < 20 && (await selected(page))?.[0] !== '/network/mask'; i++) await page.keyboard.press('ArrowDown')
    assert.deepEqual(await selected(page), ['/network/mask', 'key'])
    await page.keyboard.press('ArrowRight')
    assert.deepEqual(await selected(page), ['/network/mask', 'value'])
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+A')
    await page.keyboard.type('16')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+S')
    await page.waitForFunction(() => /Сохранено|Не сохранено|отменено|Изменений нет/.test(document.querySelector('#status').textContent))
    assert.match(await page.locator('#status').textContent(), /^Сохранено/)
    assert.deepEqual(await server.file(name), Buffer.from(config.toString().replace('"mask": 24', '"mask": 16')))
  })
})
