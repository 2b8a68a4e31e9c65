// The page's state steps, without a browser: what each one changes and what it leaves alone.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { detectLayout, keptText } from '../src/form.js'
import {
  baseCompacted, edited, loaded, modeShown, page, patched, restoreUndone, restoring, saved, shownName, textReplaced,
} from '../src/page_state.js'
import { fileBytes, formBody } from '../src/server.js'

const crlfText = '{\r\n    "a": 1\r\n}\r\n'
const load = (raw, readOnly = false) => {
  const base = { exists: true, text: keptText(raw), file: fileBytes(new TextEncoder().encode(raw)) }
  loaded({ base, layout: detectLayout(raw), bom: '', readOnly })
  return base
}

test('a load takes the file as the text and forgets the undo steps of the text before', () => {
  load('{"old": 1}')
  const patch = { undo: [], redo: [] }
  patched(patch, keptText('{"old": 1}'), keptText('{"old": 2}'))
  textReplaced('{"old": 3}', keptText('{"old": 1}'))
  const base = load(crlfText, true)
  assert.equal(page.text, base.text)
  assert.equal(page.base, base)
  assert.deepEqual(page.layout, detectLayout(crlfText))
  assert.equal(page.readOnly, true)
  assert.equal(page.afterPatch.has(patch.redo), false)
  assert.equal(page.undone, null)
})

test('a store makes the stored text the file; edits made while it was on its way stay', async (t) => {
  for (const [name, typedMeanwhile] of [['nothing edited meanwhile', false], ['edited meanwhile', true]]) {
    await t.test(name, () => {
      load('{}')
      const kept = keptText('{"a": 2}')
      const typed = keptText('{"typed": true}')
      edited(kept)
      if (typedMeanwhile) edited(typed)
      const stored = keptText('{"a": 2}\r\n')
      saved(stored, fileBytes(new Uint8Array(0)), kept)
      assert.equal(page.base.exists, true)
      assert.equal(page.base.text, stored)
      assert.equal(page.text, typedMeanwhile ? typed : stored)
    })
  }
})

test('the store body kept for the file is compacted only while the file is still that body', async () => {
  const { stored } = await formBody('c', '{"a": 1}\n', '\r\n')
  load('{}')
  saved(keptText('{"a": 1}\r\n'), stored, page.text)
  baseCompacted(stored)
  assert.notEqual(page.base.file, stored)
  assert.equal(page.base.file.bytes.byteLength, page.base.file.bytes.buffer.byteLength)
  assert.equal(page.base.file.length, stored.length)

  const other = fileBytes(new Uint8Array([1, 2]))
  saved(keptText('{}'), other, page.text)
  baseCompacted(stored)
  assert.equal(page.base.file, other)
})

test('a restore takes the version\'s layout and mark; undone, the page is again what it was', () => {
  const base = load(crlfText)
  modeShown('text')
  const before = restoring('\uFEFF{\n\t"b": 2\n}\n')
  assert.equal(page.bom, '\uFEFF')
  assert.deepEqual(page.layout, detectLayout('{\n\t"b": 2\n}\n'))
  assert.equal(page.pending, false)
  assert.equal(page.conflictShown, false)
  edited(keptText('\uFEFF{\n\t"b": 2\n}\n'))
  modeShown('tree')
  restoreUndone(before)
  assert.equal(page.text, base.text)
  assert.equal(page.bom, '')
  assert.deepEqual(page.layout, detectLayout(crlfText))
  assert.equal(page.mode, 'text')
  assert.equal(page.readOnly, false)
  assert.equal(page.base, base)
})

test('the address names the configuration shown; without a name there, the window\'s selection', async (t) => {
  const cases = [
    ['no fragment', '', 'Склад', 'Склад'],
    ['an empty fragment', '#', 'Склад', 'Склад'],
    ['nothing anywhere', '', '', ''],
    ['a fragment wins over the selection', '#Gar', 'Склад', 'Gar'],
    ['percent-encoded, as Chromium gives it', '#%D0%9E%D1%84%D0%B8%D1%81,%202%20%D1%8D%D1%82%D0%B0%D0%B6', '', 'Офис, 2 этаж'],
    ['not encoded, as typed', '#Офис, 2 этаж', '', 'Офис, 2 этаж'],
    ['an encoded "#" and "%"', '#%E2%84%961%20%232%20100%25', '', '№1 #2 100%'],
    ['a "%" that starts no escape', '#100% готово', '', '100% готово'],
  ]
  for (const [name, hash, selected, shown] of cases) {
    await t.test(name, () => assert.equal(shownName(hash, selected), shown))
  }
})
