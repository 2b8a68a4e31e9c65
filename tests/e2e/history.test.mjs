// The history: the configuration's backups listed, shown and compared, and one put back by
// the usual save — checked on the files on disk.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { rm, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { crlf, editValue, sharedBrowser, scenario, valueShowing } from './harness.mjs'

const browser = sharedBrowser()

const name = 'Офис'
const now = crlf('{\n  "network": {\n    "ip": "192.168.0.10",\n    "mask": 24\n  },\n  "inputs": 4\n}\n')
const older = crlf('{\n  "network": {\n    "ip": "192.168.0.10",\n    "mask": 16\n  },\n  "inputs": 4\n}\n')
const sameSecond = crlf('{\n  "inputs": 2\n}\n')
const oldest = crlf('{\n  "network": {\n    "ip": "10.0.0.1",\n    "mask": 8\n  }\n}\n')
const oldestFile = name + '_2024-11-30_08-00-00.txt'
const backupFiles = {
  [name + '_2025-03-05_14-07-09.txt']: older,
  [name + '_2025-03-05_14-07-09_2.txt']: sameSecond,
  [oldestFile]: oldest,
  // Another configuration's backup, whose name begins with this one's, and a stray file.
  [name + '_Склад_2025-06-01_00-00-00.txt']: Buffer.from('{"склад": 1}\r\n'),
  [name + '_copy.txt']: Buffer.from('{}'),
}
const options = (more = {}) => ({ selected: name, files: { [name]: now }, backups: true, backupFiles, ...more })

const panel = (page) => page.locator('#history-panel')
const row = (page, text) => page.locator('.history-row', { hasText: text })
const message = (page) => page.locator('#history-message')

async function openHistory(page) {
  await page.locator('#history').click()
  await page.waitForFunction(() => /Резервных|Резервные|копий/.test(document.querySelector('#history-count')?.textContent ?? '') ||
    !document.querySelector('#history-message').hidden)
}

// Each drawn row as [the time or the version's name, the number within the second, the size].
const rows = (page) => page.locator('.history-row').evaluateAll((nodes) => nodes
  .sort((a, b) => a.offsetTop - b.offsetTop)
  .map((node) => [node.querySelector('.history-when').textContent, node.querySelector('.history-seq')?.textContent ?? '',
    node.querySelector('.history-size').textContent]))

// The questions the page asked, while the harness answers them.
function questions(page) {
  const asked = []
  page.on('dialog', (dialog) => asked.push(dialog.message()))
  return asked
}

const newBackups = async (server) => (await server.backups()).filter((file) => !(file in backupFiles))

test('the list: the file now, then this configuration\'s backups newest first, in Russian; one shown, two compared; the keyboard', async () => {
  await scenario(browser(), options(), async ({ page }) => {
    await openHistory(page)
    assert.equal(await page.locator('#editor').isVisible(), false)
    assert.equal(await page.locator('#history').getAttribute('aria-pressed'), 'true')
    assert.deepEqual(await rows(page), [
      ['Текущая', '', now.length + ' Б'],
      ['05.03.2025 14:07:09', '№ 2', sameSecond.length + ' Б'],
      ['05.03.2025 14:07:09', '№ 1', older.length + ' Б'],
      ['30.11.2024 08:00:00', '', oldest.length + ' Б'],
    ])
    assert.equal(await page.locator('#history-count').textContent(), 'Резервных копий: 3')

    // One version: read-only, its own text.
    await row(page, '30.11.2024').click()
    const body = page.locator('#history-body')
    await body.locator('.cm-editor').waitFor()
    assert.match(await body.textContent(), /"ip": "10\.0\.0\.1"/)
    assert.equal(await body.locator('.cm-content').getAttribute('contenteditable'), 'false')
    assert.match(await page.locator('#history-caption').textContent(), /30\.11\.2024 08:00:00/)

    // Two: the older on the left, the file now on the right.
    await row(page, 'Текущая').click({ modifiers: ['Control'] })
    await body.locator('.cm-mergeView').waitFor()
    assert.match(await body.locator('.cm-merge-a').textContent(), /10\.0\.0\.1/)
    assert.match(await body.locator('.cm-merge-b').textContent(), /192\.168\.0\.10/)
    assert.ok(await body.locator('.cm-changedLine').count() > 0)
    assert.deepEqual(await panel(page).locator('.diff-labels span').allTextContents(), ['30.11.2024 08:00:00', 'Текущая (файл сейчас)'])

    // The keyboard: arrows choose one, Ctrl+arrow moves alone, Space adds the second.
    await page.locator('#history-list').focus()
    await page.keyboard.press('Home')
    await page.keyboard.press('ArrowDown')
    await page.waitForFunction(() => /№ 2/.test(document.querySelector('#history-caption').textContent))
    await body.locator('.cm-editor').waitFor()
    assert.match(await body.textContent(), /"inputs": 2/)
    await page.keyboard.press('Control+ArrowDown')
    await page.keyboard.press(' ')
    await body.locator('.cm-mergeView').waitFor()
    assert.match(await body.locator('.cm-merge-a').textContent(), /"mask": 16/)
    assert.match(await body.locator('.cm-merge-b').textContent(), /"inputs": 2/)
    assert.equal(await page.locator('.history-row[aria-selected="true"]').count(), 2)
    // Two backups: which one to put back is not clear.
    assert.equal(await page.locator('#history-restore').isDisabled(), true)

    await page.keyboard.press('Escape')
    await panel(page).waitFor({ state: 'hidden' })
    assert.equal(await page.locator('.jse-main').isVisible(), true)
    assert.equal(await page.locator('#history').getAttribute('aria-pressed'), 'false')
  })
})

test('restoring a backup: asked first, then the file holds its bytes, a new backup holds the replaced text, the list follows', async () => {
  await scenario(browser(), options(), async ({ server, page }) => {
    const asked = questions(page)
    await openHistory(page)
    await row(page, '30.11.2024').click()
    await page.locator('#history-restore').click()
    await page.waitForFunction(() => /Восстановлена версия/.test(document.querySelector('#status').textContent))
    assert.equal(asked.length, 1)
    assert.match(asked[0], /Восстановить версию от 30\.11\.2024 08:00:00\?/)
    assert.match(asked[0], /Текущий текст файла будет сохранён в резервной копии/)
    assert.doesNotMatch(asked[0], /Несохранённые/)

    assert.deepEqual(await server.file(name), oldest)
    const made = await newBackups(server)
    assert.equal(made.length, 1)
    assert.match(made[0], /^Офис_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt$/)
    assert.deepEqual(await server.backupFile(made[0]), now)

    // The editor comes back with what was put back, nothing marked as changed, and has the keyboard.
    await panel(page).waitFor({ state: 'hidden' })
    await page.waitForFunction(() => document.querySelector('#editor').contains(document.activeElement))
    assert.match(await page.locator('.jse-main').textContent(), /10\.0\.0\.1/)
    assert.equal(await page.locator('#modified').isVisible(), false)

    // The list as it is now: the new backup on top, the file now its new size.
    await openHistory(page)
    await page.waitForFunction(() => /Резервных копий: 4/.test(document.querySelector('#history-count').textContent))
    const [current, newest] = await rows(page)
    assert.deepEqual(current, ['Текущая', '', oldest.length + ' Б'])
    assert.equal(newest[2], now.length + ' Б')
  })
})

test('the file changed on disk since the page loaded it: the conflict view comes first and nothing is stored', async () => {
  await scenario(browser(), options(), async ({ server, page }) => {
    const outside = Buffer.from('{"from": "controller"}\r\n')
    await writeFile(join(server.dir, name + '.txt'), outside)
    await openHistory(page)
    await row(page, '30.11.2024').click()
    await page.locator('#history-restore').click()
    const dialog = page.locator('#conflict-dialog')
    await dialog.waitFor()
    assert.match(await dialog.locator('.cm-merge-a').textContent(), /controller/)
    assert.match(await dialog.locator('.cm-merge-b').textContent(), /10\.0\.0\.1/)
    assert.deepEqual(await server.file(name), outside)
    assert.deepEqual(await newBackups(server), [])

    // Going on editing: the version waits in the editor, unsaved, and the file is untouched.
    await dialog.locator('button[data-choice="edit"]').click()
    await panel(page).waitFor({ state: 'hidden' })
    assert.match(await page.locator('.jse-main').textContent(), /10\.0\.0\.1/)
    assert.equal(await page.locator('#modified').isVisible(), true)
    assert.deepEqual(await server.file(name), outside)
  })
})

test('Ctrl+S with the history open meets a change on disk: going on editing brings the editor back with the edits', async () => {
  await scenario(browser(), options(), async ({ server, page }) => {
    await editValue(page, valueShowing(page, '24'), '27')
    await openHistory(page)
    const outside = Buffer.from('{"from": "controller"}\r\n')
    await writeFile(join(server.dir, name + '.txt'), outside)
    await page.keyboard.press('Control+S')
    const dialog = page.locator('#conflict-dialog')
    await dialog.waitFor()
    await dialog.locator('button[data-choice="edit"]').click()
    await panel(page).waitFor({ state: 'hidden' })
    assert.equal(await page.locator('#editor').isVisible(), true)
    assert.equal(await page.locator('#history').getAttribute('aria-pressed'), 'false')
    assert.match(await page.locator('.jse-main').textContent(), /27/)
    assert.equal(await page.locator('#modified').isVisible(), true)
    assert.deepEqual(await server.file(name), outside)
  })
})

test('backups switched off: the question says the current text will not be kept; declining changes nothing', async () => {
  await scenario(browser(), options({ backups: false, dismissDialogs: true }), async ({ server, page }) => {
    const asked = questions(page)
    await openHistory(page)
    await row(page, '30.11.2024').click()
    await page.locator('#history-restore').click()
    await page.waitForFunction(() => !document.querySelector('#history-restore').disabled)
    assert.equal(asked.length, 1)
    assert.match(asked[0], /Резервные копии в программе отключены: текущий текст файла НЕ будет сохранён/)
    assert.doesNotMatch(asked[0], /будет сохранён в резервной копии/)
    assert.deepEqual(await server.file(name), now)
    assert.deepEqual(await newBackups(server), [])
    assert.doesNotMatch(await page.locator('#status').textContent(), /Восстановлена/)
    await page.locator('#history-close').click()
    assert.match(await page.locator('.jse-main').textContent(), /192\.168\.0\.10/)
  })
})

test('unsaved edits: listed as a version, compared, and the question says they will be replaced; a save refreshes the list', async () => {
  await scenario(browser(), options(), async ({ server, page }) => {
    const asked = questions(page)
    await editValue(page, valueShowing(page, '24'), '30')
    await openHistory(page)
    assert.deepEqual((await rows(page)).slice(0, 2).map((r) => r[0]), ['В редакторе', 'Текущая'])
    await row(page, 'В редакторе').click()
    await row(page, 'Текущая').click({ modifiers: ['Control'] })
    const body = page.locator('#history-body')
    await body.locator('.cm-mergeView').waitFor()
    assert.match(await body.locator('.cm-merge-a').textContent(), /"mask": 24/)
    assert.match(await body.locator('.cm-merge-b').textContent(), /"mask": 30/)

    // Saving from the bar while the history is open: the list follows by itself.
    await page.locator('#save').click()
    await page.waitForFunction(() => /Резервных копий: 4/.test(document.querySelector('#history-count').textContent))
    assert.equal(await row(page, 'В редакторе').count(), 0)
    assert.deepEqual(await server.backupFile((await newBackups(server))[0]), now)

    await page.locator('#history-close').click()
    await editValue(page, valueShowing(page, '30'), '31')
    await openHistory(page)
    await row(page, '05.03.2025 14:07:09').filter({ hasText: '№ 1' }).click()
    await page.locator('#history-restore').click()
    await page.waitForFunction(() => /Восстановлена версия/.test(document.querySelector('#status').textContent))
    assert.match(asked.at(-1), /Несохранённые изменения в редакторе будут заменены этой версией/)
    assert.deepEqual(await server.file(name), older)
    // The edits are no longer the editor's, and stay listed as what it held.
    await panel(page).waitFor({ state: 'hidden' })
    await openHistory(page)
    await row(page, 'В редакторе до восстановления').waitFor()
    assert.equal(await page.locator('.history-row.editor').count(), 0)
  })
})

test('notes over a version shown: a backup not in UTF-8 or in UTF-16 has its own; the file now has none, the editor says it', async () => {
  // «Привет» and «Москва» in Windows-1251.
  const win1251 = (word) => Buffer.concat([Buffer.from('{"a": "'), Buffer.from(word), Buffer.from('"}\r\n')])
  const files = { [name]: win1251([0xcc, 0xee, 0xf1, 0xea, 0xe2, 0xe0]) }
  const backupFiles = {
    [name + '_2025-01-01_00-00-00.txt']: win1251([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2]),
    [name + '_2025-01-02_00-00-00.txt']: Buffer.from('\ufeff{"a": 1}\r\n', 'utf16le'),
  }
  const cases = [
    // [the row, what its text shows, the note (null: none), said as an error]
    ['01.01.2025', /Привет/, /^Эта копия записана не в UTF-8 и прочитана как Windows-1251/, false],
    ['02.01.2025', null, /^Эта копия записана в UTF-16/, true],
    ['Текущая', /Москва/, null, false],
  ]
  await scenario(browser(), options({ files, backupFiles }), async ({ page }) => {
    await page.waitForFunction(() => /^Файл записан не в UTF-8/.test(document.querySelector('#notice').textContent))
    await openHistory(page)
    for (const [label, text, note, error] of cases) {
      await row(page, label).click()
      if (note) {
        await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('#history-message').textContent), note.source)
        assert.equal(await message(page).evaluate((node) => node.classList.contains('error')), error, label)
      } else {
        await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('#history-body').textContent), text.source)
        assert.equal(await message(page).isVisible(), false, label)
      }
      if (text) assert.match(await page.locator('#history-body').textContent(), text, label)
    }
  })
})

test('errors: no connection and a backup removed meanwhile are said in the panel; the editor keeps its text', async () => {
  await scenario(browser(), options(), async ({ server, page }) => {
    await editValue(page, valueShowing(page, '24'), '25')
    await openHistory(page)
    await page.route(/OFFgetbackup=/, (route) => route.abort())
    await row(page, '30.11.2024').click()
    await page.waitForFunction(() => /Нет связи с программой/.test(document.querySelector('#history-message').textContent))
    await page.unroute(/OFFgetbackup=/)

    await rm(join(server.dir, 'backup', oldestFile))
    await row(page, 'Текущая').click()
    await row(page, '30.11.2024').click()
    await page.waitForFunction(() => /больше нет/.test(document.querySelector('#history-message').textContent))
    await page.waitForFunction(() => /Резервных копий: 2/.test(document.querySelector('#history-count').textContent))
    assert.equal(await row(page, '30.11.2024').count(), 0)

    await page.route(/OFFhistory=/, (route) => route.abort())
    await page.locator('#history-refresh').click()
    await page.waitForFunction(() => /список версий не получен/.test(document.querySelector('#history-message').textContent))
    await page.unroute(/OFFhistory=/)

    await page.keyboard.press('Escape')
    assert.match(await page.locator('.jse-main').textContent(), /25/)
    assert.equal(await page.locator('#modified').isVisible(), true)
    assert.deepEqual(await server.file(name), now)
  })
})

test('a version the page cannot store (not JSON) is refused in the panel; the editor gets its edits back', async () => {
  const broken = name + '_2025-12-01_12-00-00.txt'
  await scenario(browser(), options({ backupFiles: { [broken]: crlf('{\n  "mask": 24,,\n}\n') } }), async ({ server, page }) => {
    await editValue(page, valueShowing(page, '24'), '26')
    await openHistory(page)
    await row(page, '01.12.2025').click()
    await page.locator('#history-restore').click()
    await page.waitForFunction(() => /Версия не восстановлена\. Сохранение отменено: в тексте ошибка JSON/.test(document.querySelector('#history-message').textContent))
    assert.deepEqual(await server.file(name), now)
    assert.deepEqual(await server.backups(), [broken])
    // The panel stays, with the keyboard on its list rather than on nothing.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'history-list')
    await page.locator('#history-close').click()
    assert.match(await page.locator('.jse-main').textContent(), /26/)
    assert.equal(await page.locator('#modified').isVisible(), true)
  })
})

test('a version whose store fails is refused in the panel with the save\'s own reason; the editor gets its edits back', async (t) => {
  const cases = [
    ['no answer to the store', (route) => route.abort(), /^Версия не восстановлена\. Нет связи с программой: конфигурация не сохранена/],
    ['the store refused', (route) => route.fulfill({ status: 400, body: '400 Bad Request' }), /^Версия не восстановлена\. Программа не смогла сохранить файл/],
  ]
  for (const [label, answerStore, reason] of cases) {
    await t.test(label, async () => {
      await scenario(browser(), options(), async ({ server, page }) => {
        await editValue(page, valueShowing(page, '24'), '26')
        await openHistory(page)
        await row(page, '30.11.2024').click()
        await page.route(server.url, (route) => (route.request().method() === 'POST' ? answerStore(route) : route.continue()))
        await page.locator('#history-restore').click()
        await page.waitForFunction(() => /не восстановлена/.test(document.querySelector('#history-message').textContent))
        assert.match(await message(page).textContent(), reason)
        assert.deepEqual(await server.file(name), now)
        await page.locator('#history-close').click()
        assert.match(await page.locator('.jse-main').textContent(), /26/)
        assert.equal(await page.locator('#modified').isVisible(), true)
      })
    })
  }
})

test('ten thousand backups: the list draws only the rows in view, at the top and at the bottom', { timeout: 120000 }, async () => {
  const many = {}
  const start = Date.UTC(2025, 0, 1)
  for (let i = 0; i < 10000; i++) {
    const [date, time] = new Date(start + i * 1000).toISOString().slice(0, 19).split('T')
    many[`${name}_${date}_${time.replaceAll(':', '-')}.txt`] = Buffer.from(`{"n": ${i}}\r\n`)
  }
  await scenario(browser(), options({ backupFiles: many }), async ({ page }) => {
    await openHistory(page)
    assert.equal(await page.locator('#history-count').textContent(), 'Резервных копий: 10\u00a0000')
    const drawn = await page.locator('.history-row').count()
    assert.ok(drawn > 10 && drawn < 60, `${drawn} rows drawn`)
    assert.deepEqual((await rows(page))[1], ['01.01.2025 02:46:39', '', '13 Б'])

    await page.locator('#history-list').focus()
    await page.keyboard.press('End')
    await page.waitForFunction(() => /01\.01\.2025 00:00:00/.test(document.querySelector('#history-caption').textContent))
    assert.ok(await page.locator('.history-row').count() < 60)
    assert.equal((await rows(page)).at(-1)[0], '01.01.2025 00:00:00')
    await page.locator('#history-body .cm-editor').waitFor()
    assert.match(await page.locator('#history-body').textContent(), /"n": 0\b/)
  })
})

test('another writer stored since the page loaded: restoring the backup of the loaded text shows the change, then stores the version', async () => {
  const stamp = name + '_2026-01-02_03-04-05.txt'
  await scenario(browser(), options(), async ({ server, page }) => {
    // Another writer stores its text, and the program backs up the text the page loaded.
    const outside = crlf('{\n  "from": "controller"\n}\n')
    await writeFile(join(server.dir, 'backup', stamp), now)
    await writeFile(join(server.dir, name + '.txt'), outside)
    await openHistory(page)
    await row(page, '02.01.2026').click()
    await page.locator('#history-restore').click()
    const dialog = page.locator('#conflict-dialog')
    await dialog.waitFor()
    assert.match(await dialog.locator('.cm-merge-a').textContent(), /controller/)
    assert.match(await dialog.locator('.cm-merge-b').textContent(), /"mask": 24/)
    assert.deepEqual(await server.file(name), outside)
    await dialog.locator('button[data-choice="overwrite"]').click()
    await page.waitForFunction(() => /Восстановлена версия от 02\.01\.2026/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file(name), now)
    await page.waitForFunction(() => document.querySelector('#editor').contains(document.activeElement))
    const made = await newBackups(server)
    assert.deepEqual(await server.backupFile(made.find((file) => file !== stamp)), outside)
  })
})

test('restoring over unsaved edits: they stay listed until the page closes, and undo brings them back byte for byte', async () => {
  const edited = Buffer.from(now.toString().replace('"mask": 24', '"mask": 30'))
  await scenario(browser(), options(), async ({ server, page }) => {
    await editValue(page, valueShowing(page, '24'), '30')
    await openHistory(page)
    await row(page, '30.11.2024').click()
    await page.locator('#history-restore').click()
    await page.waitForFunction(() => /Восстановлена версия/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file(name), oldest)

    await panel(page).waitFor({ state: 'hidden' })
    await openHistory(page)
    const kept = row(page, 'В редакторе до восстановления')
    await kept.waitFor()
    await kept.click()
    await page.waitForFunction(() => /"mask": 30/.test(document.querySelector('#history-body').textContent))
    assert.match(await page.locator('#history-caption').textContent(), /В редакторе до восстановления/)
    await page.locator('#history-restore').waitFor()
    assert.equal(await page.locator('#history-restore').isDisabled(), true)

    await page.locator('#history-close').click()
    await page.keyboard.press('Control+Z')
    await page.locator('#modified').waitFor({ state: 'visible' })
    assert.match(await page.locator('.jse-main').textContent(), /30/)
    await page.locator('#save').click()
    await page.waitForFunction(() => /Сохранено/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file(name), edited)
  })
})

test('a backup with a UTF-8 byte-order mark is restored with it', async () => {
  const marked = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), oldest])
  await scenario(browser(), options({ backupFiles: { [oldestFile]: marked } }), async ({ server, page }) => {
    await openHistory(page)
    await row(page, '30.11.2024').click()
    await page.locator('#history-restore').click()
    await page.waitForFunction(() => /Восстановлена версия/.test(document.querySelector('#status').textContent))
    assert.deepEqual(await server.file(name), marked)
  })
})

test('the file changed by another writer while the panel is open: «Текущая» is read again when shown', async (t) => {
  const cases = [
    // Chosen again after another version.
    ['shown again', async (page) => {
      await row(page, '30.11.2024').click()
      await row(page, 'Текущая').click()
    }],
    // Still chosen while the list is read anew: the same version, its new text in place of the old.
    ['the list read anew', (page) => page.locator('#history-refresh').click()],
  ]
  for (const [label, again] of cases) {
    await t.test(label, async () => {
      await scenario(browser(), options(), async ({ server, page }) => {
        await openHistory(page)
        await row(page, 'Текущая').click()
        const body = page.locator('#history-body')
        await page.waitForFunction(() => /"mask": 24/.test(document.querySelector('#history-body').textContent))
        const outside = crlf('{\n  "from": "controller"\n}\n')
        await writeFile(join(server.dir, name + '.txt'), outside)
        await again(page)
        await page.waitForFunction(() => /controller/.test(document.querySelector('#history-body').textContent))
        assert.doesNotMatch(await body.textContent(), /"mask": 24/)
        assert.deepEqual((await rows(page))[0], ['Текущая', '', outside.length + ' Б'])
        assert.match(await page.locator('#history-caption').textContent(), /Текущая/)
      })
    })
  }
})

test('backups switched off with old backups listed: the panel says new ones are not made and where to switch them on', async () => {
  await scenario(browser(), options({ backups: false }), async ({ page }) => {
    await openHistory(page)
    assert.match(await page.locator('#history-count').textContent(),
      /^Резервных копий: 3\. Новые резервные копии сейчас не создаются: .*«Сохранять рез\. копии файлов» в окне программы/)
  })
})

test('after a comparison, one version is shown without the comparison\'s captions', async () => {
  await scenario(browser(), options(), async ({ page }) => {
    await openHistory(page)
    await row(page, '30.11.2024').click()
    await row(page, 'Текущая').click({ modifiers: ['Control'] })
    const labels = panel(page).locator('.diff-labels')
    await labels.waitFor({ state: 'visible' })
    await row(page, 'Текущая').click()
    await page.waitForFunction(() => /Текущая/.test(document.querySelector('#history-caption').textContent) &&
      !/Сравнение/.test(document.querySelector('#history-caption').textContent))
    assert.equal(await labels.isVisible(), false)
  })
})
