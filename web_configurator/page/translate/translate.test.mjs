// The editor's translation, the Russian JSON parser and the page's context menu.
//   node --test translate/
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, mkdtemp, writeFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, transform } from 'esbuild'
import { parse as losslessParse } from 'lossless-json'
import { faCopy, faCropAlt, faTrashCan } from '@fortawesome/free-solid-svg-icons'
import { EDITOR_MARKUP } from './editor_markup.mjs'
import { EDITOR_TEXTS, EXTRACT_TEXT } from './editor_texts.mjs'
import { applyTable, translateEditor } from './plugin.mjs'
import { describeParseError, lineAndColumn, russianParser } from '../src/parser_ru.js'
import { onRenderContextMenu, onRenderMenu } from '../src/editor_menus.js'

const pageDir = dirname(dirname(fileURLToPath(import.meta.url)))
const editorFile = join(pageDir, 'node_modules', 'vanilla-jsoneditor', 'index.js')
const editorSource = await readFile(editorFile, 'utf8')

// Bundles `contents` as the page's entry, with the translation plugin and `table`.
async function bundle(contents, table) {
  const dir = await mkdtemp(join(tmpdir(), 'translate-test-'))
  try {
    const entry = join(dir, 'entry.js')
    await writeFile(entry, contents)
    const result = await build({
      entryPoints: [entry],
      bundle: true,
      write: false,
      format: 'esm',
      charset: 'utf8',
      nodePaths: [join(pageDir, 'node_modules')],
      logLevel: 'silent',
      plugins: [translateEditor(table)],
    })
    return result.outputFiles[0].text
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
}

const CYRILLIC = /[А-Яа-яЁё]/

test('every entry of the table matches the installed editor as often as it expects', () => {
  const { code, results, failures } = applyTable(editorSource, EDITOR_TEXTS)
  assert.deepEqual(failures, [])
  assert.equal(results.length, EDITOR_TEXTS.length)
  for (const [i, { find, replace, count }] of EDITOR_TEXTS.entries()) {
    assert.ok(Number.isInteger(count) && count > 0, `${find}: the table names how often it occurs`)
    assert.equal(results[i].found, count, find)
    assert.notEqual(replace, find, `${find}: the entry changes nothing`)
    // Russian, only the removal of an English word, or code added to the editor's own
    const russian = CYRILLIC.test(replace) || !/[A-Za-z]{2}/.test(replace) || replace.includes(find)
    assert.ok(russian, `${find}: no Russian in ${replace}`)
    // Gone from the result, unless its replacement keeps it on purpose.
    if (!replace.includes(find)) assert.ok(!code.includes(find), `${find} is still in the translated editor`)
  }
})

test('the translated editor is still valid JavaScript and speaks Russian', async () => {
  const { code } = applyTable(editorSource, EDITOR_TEXTS)
  await transform(code, { loader: 'js', format: 'esm' })
  for (const english of ['Switch to text mode', '"Expand all"', 'Empty document', 'The JSON document is larger than']) {
    assert.ok(editorSource.includes(english), english)
    assert.ok(!code.includes(english), english)
  }
  for (const russian of ['Развернуть всё', 'Открыть всё равно', 'Пустой документ', '"строка "']) {
    assert.ok(code.includes(russian), russian)
  }
})

test('the page build applies the table to the editor', async () => {
  const output = await bundle("export { createJSONEditor } from 'vanilla-jsoneditor'\n", EDITOR_TEXTS)
  assert.ok(!output.includes('Switch to text mode'))
  assert.ok(output.includes('Переключить в режим'))
})

test('the markup corrections match the translated editor as often as they expect, and the build applies them', async () => {
  const { code: translated } = applyTable(editorSource, EDITOR_TEXTS)
  const { code, results, failures } = applyTable(translated, EDITOR_MARKUP)
  assert.deepEqual(failures, [])
  for (const [i, { find, replace, count }] of EDITOR_MARKUP.entries()) {
    assert.equal(results[i].found, count, find)
    assert.notEqual(replace, find, `${find}: the entry changes nothing`)
    // In its place, or (an attribute added after it) followed by what was added.
    if (replace.includes(find)) assert.equal(code.split(replace).length - 1, count, replace)
    else assert.ok(!code.includes(find), `${find} is still in the corrected editor`)
  }
  await transform(code, { loader: 'js', format: 'esm' })
  // Written for the Russian texts: before the translation they find nothing.
  assert.ok(applyTable(editorSource, EDITOR_MARKUP).failures.length > 0)
  const output = await bundle("export { createJSONEditor } from 'vanilla-jsoneditor'\n", [...EDITOR_TEXTS, ...EDITOR_MARKUP])
  assert.ok(output.includes('role="tree" tabindex="0"'))
  assert.ok(!output.includes('<div role="tree" tabindex="-1">'))
})

test('a text the editor does not hold fails the build with that text', async () => {
  const missing = { find: '"Reticulate the splines"', replace: '"Сетка"', count: 1 }
  await assert.rejects(
    bundle("export { createJSONEditor } from 'vanilla-jsoneditor'\n", [...EDITOR_TEXTS, missing]),
    (error) => error.message.includes('"Reticulate the splines": found 0 times, expected 1')
  )
})

test('a text found a different number of times than expected fails', async () => {
  const table = EDITOR_TEXTS.map((entry) => (entry.find === '"Expand all"' ? { ...entry, count: entry.count + 1 } : entry))
  const { failures } = applyTable(editorSource, table)
  assert.deepEqual(failures, [{ find: '"Expand all"', expected: 3, found: 2, ok: false }])
  await assert.rejects(
    bundle("export { createJSONEditor } from 'vanilla-jsoneditor'\n", table),
    /"Expand all": found 2 times, expected 3/
  )
})

test('a bundle without the editor file fails instead of staying English', async () => {
  await assert.rejects(bundle('export const nothing = 1\n', EDITOR_TEXTS), /does not contain vanilla-jsoneditor\/index\.js/)
})

test('a malformed table is refused at once', () => {
  assert.throws(() => translateEditor([{ find: '', replace: 'x', count: 1 }]), /no text to find/)
  assert.throws(() => translateEditor([{ find: 'a', replace: 'b', count: 0 }]), /positive whole number/)
  assert.throws(
    () => translateEditor([{ find: 'a', replace: 'b' }, { find: 'a', replace: 'c' }]),
    /two entries for a/
  )
})

test('replacements are inserted literally, without $-patterns', () => {
  const { code } = applyTable('x = "A"; y = "A"', [{ find: '"A"', replace: '"$&$1$$"', count: 2 }])
  assert.equal(code, 'x = "$&$1$$"; y = "$&$1$$"')
})

// ---- the parser ------------------------------------------------------------------------

// Texts that make lossless-json throw each of its messages.
const BROKEN = [
  '',
  '{',
  '{"a":1,}',
  '[1 2]',
  '{"a" 1}',
  '{"a":}',
  '{a:1}',
  '[1,]',
  '[1,',
  '1 2',
  '"abc',
  '"a\tb"',
  '"\\q"',
  '"\\u12G4"',
  '-x',
  '[1e]',
  '{"a":1,"a":2}',
  '\ufeff{}',
  '{\r\n  "a": 1\r\n  "b": 2\r\n}',
]

function losslessError(text) {
  try {
    losslessParse(text)
  } catch (error) {
    return error
  }
  assert.fail(`lossless-json accepted ${JSON.stringify(text)}`)
}

function russianError(text) {
  try {
    russianParser.parse(text)
  } catch (error) {
    return error
  }
  assert.fail(`the parser accepted ${JSON.stringify(text)}`)
}

// The editor finds the place of a parse error in its message with this expression; it must
// still be in the editor for the messages below to keep their place.
const EDITOR_POSITION = /(position|char) (\d+)/
test('the editor reads the place of a parse error from "position N"', () => {
  assert.ok(editorSource.includes('/(position|char) (\\d+)/'))
})

test('parse errors come in Russian and keep the position lossless-json reports', () => {
  const messages = new Set()
  for (const text of BROKEN) {
    const original = losslessError(text)
    const translated = russianError(text)
    assert.ok(translated instanceof SyntaxError, text)
    assert.match(translated.message, CYRILLIC, translated.message)
    assert.ok(!/expected|Invalid|Duplicate|but got|reached end/.test(translated.message), translated.message)
    const expected = /position (\d+)/.exec(original.message)[1]
    assert.equal(EDITOR_POSITION.exec(translated.message)[2], expected, `${translated.message} / ${original.message}`)
    assert.equal(translated.cause.message, original.message)
    messages.add(translated.message)
  }
  assert.equal(messages.size, BROKEN.length, 'each broken text has its own message')
})

test('valid JSON parses with numbers kept as written', () => {
  const text = '{"big": 12345678901234567890, "fraction": 1.50, "list": [1, 2]}'
  const json = russianParser.parse(text)
  assert.equal(json.big.toString(), '12345678901234567890')
  assert.equal(russianParser.stringify(json), '{"big":12345678901234567890,"fraction":1.50,"list":[1,2]}')
})

test('an error the parser does not know passes through untouched', () => {
  const own = new SyntaxError('the reviver refused')
  let caught
  try {
    russianParser.parse('{"a": 1}', () => {
      throw own
    })
  } catch (error) {
    caught = error
  }
  assert.equal(caught, own)
  assert.equal(describeParseError('{"a": 1}', own), 'the reviver refused')
})

test('describeParseError names line and column, counting CR LF, LF and CR once each', () => {
  const crlf = '{\r\n  "name": "x",\r\n  "port" 502\r\n}'
  const lines = crlf.split('\r\n')
  const line = 3
  const column = lines[line - 1].indexOf('502') + 1
  const sentence = describeParseError(crlf, russianError(crlf))
  assert.match(sentence, CYRILLIC)
  assert.ok(sentence.includes(`строка ${line}, столбец ${column}`), sentence)
  assert.ok(!sentence.includes('position'), sentence)

  for (const lineBreak of ['\n', '\r']) {
    const text = crlf.split('\r\n').join(lineBreak)
    assert.ok(describeParseError(text, russianError(text)).includes(`строка ${line}, столбец ${column}`), JSON.stringify(lineBreak))
  }
  const mixed = '[1,\r\n2,\n3,\r4 5]'
  assert.deepEqual(lineAndColumn(mixed, mixed.indexOf('5')), { line: 4, column: 3 })
})

test('describeParseError takes the English error of lossless-json and the editor\'s own error', () => {
  const text = '[1,\n2 3]'
  const sentence = describeParseError(text, losslessError(text))
  assert.ok(sentence.startsWith('После значения ожидается запятая'), sentence)
  assert.ok(sentence.includes('строка 2, столбец 3'), sentence)
  // The editor's parse error already names the place in its message.
  const editorError = { message: 'Ожидается элемент массива (строка 2, столбец 3)', position: 6, line: 1, column: 2 }
  assert.equal(describeParseError(text, editorError), editorError.message)
  assert.equal(describeParseError(text, { message: 'Unexpected token', position: 6 }), 'Unexpected token (строка 2, столбец 3)')
})

// ---- the context menu ------------------------------------------------------------------

const button = (text, icon) => ({ type: 'button', text, icon, onClick: () => {} })

test('the context menu loses Extract wherever it is and keeps the rest', () => {
  const duplicate = button('Дублировать', faCopy)
  const extract = button(EXTRACT_TEXT, faCropAlt)
  const remove = button('Удалить', faTrashCan)
  const label = { type: 'label', text: 'Вставить:' }
  const separator = { type: 'separator' }
  const untouchedRow = { type: 'row', items: [button('Вставить', faCopy)] }
  const items = [
    untouchedRow,
    separator,
    {
      type: 'row',
      items: [
        { type: 'column', items: [duplicate, extract, remove] },
        { type: 'column', items: [label, extract] },
        { type: 'dropdown-button', main: remove, items: [remove, extract] },
        { type: 'dropdown-button', main: extract, items: [extract, duplicate] },
      ],
    },
    // a row whose only column changes, as in the tree mode menu
    { type: 'row', items: [{ type: 'column', items: [duplicate, extract] }] },
    extract,
  ]
  const expected = [
    untouchedRow,
    separator,
    {
      type: 'row',
      items: [
        { type: 'column', items: [duplicate, remove] },
        { type: 'dropdown-button', main: remove, items: [remove] },
        { type: 'dropdown-button', main: duplicate, items: [duplicate] },
      ],
    },
    { type: 'row', items: [{ type: 'column', items: [duplicate] }] },
  ]
  const context = { mode: 'tree', modal: false, readOnly: false, selection: undefined }
  assert.deepEqual(onRenderContextMenu(items, context), expected)
  assert.equal(onRenderContextMenu(items, context)[0], untouchedRow)
  assert.deepEqual(onRenderMenu([duplicate, separator, remove], context), [duplicate, separator, remove])
})
