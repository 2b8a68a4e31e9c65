// Form-preserving edits on the text, operation by operation.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { parse } from 'lossless-json'
import { applyOperations, detectLayout, keptText, locate, sameText } from '../src/form.js'

const file = [
  '{',
  '  "network": {',
  '    "ip": "192.168.0.10",',
  '    "mask": 24',
  '  },',
  '  "inputs": [',
  '    { "id": 1, "name": "Дверь", "delay": 1.50 },',
  '    { "id": 2, "name": "Окно", "delay": 0.25 }',
  '  ],',
  '  "empty": {},',
  '  "serial": 12345678901234567890',
  '}',
  '',
].join('\r\n')

const n = (text) => parse(text)
const cases = [
  ['scalar replace keeps its neighbours', [{ op: 'replace', path: '/inputs/1/delay', value: n('0.750') }],
    file.replace('0.25', '0.750')],
  ['long numbers keep their digits', [{ op: 'replace', path: '/network/mask', value: n('123456789012345678901234') }],
    file.replace('"mask": 24', '"mask": 123456789012345678901234')],
  ['a string with quotes is escaped', [{ op: 'replace', path: '/network/ip', value: 'a "b"' }],
    file.replace('"192.168.0.10"', '"a \\"b\\""')],
  ['a key added to a listed object gets its own line', [{ op: 'add', path: '/network/gw', value: '10.0.0.254' }],
    file.replace('"mask": 24\r\n', '"mask": 24,\r\n    "gw": "10.0.0.254"\r\n')],
  ['a key added to a one-line object stays on its line', [{ op: 'add', path: '/inputs/0/extra', value: true }],
    file.replace('"delay": 1.50 }', '"delay": 1.50, "extra": true }')],
  ['removing a middle key takes its separator', [{ op: 'remove', path: '/inputs/0/name' }],
    file.replace('"name": "Дверь", ', '')],
  ['removing the first array item keeps the next one\'s line', [{ op: 'remove', path: '/inputs/0' }],
    file.replace('    { "id": 1, "name": "Дверь", "delay": 1.50 },\r\n', '')],
  ['removing the last key of an object', [{ op: 'remove', path: '/serial' }],
    file.replace(',\r\n  "serial": 12345678901234567890', '')],
  ['an item inserted in a listed array is written in the file\'s indentation',
    [{ op: 'add', path: '/inputs/1', value: n('{"id":3}') }],
    file.replace('    { "id": 2', '    {\r\n      "id": 3\r\n    },\r\n    { "id": 2')],
  ['appending to an array', [{ op: 'add', path: '/inputs/-', value: n('5') }],
    file.replace('"delay": 0.25 }\r\n', '"delay": 0.25 },\r\n    5\r\n')],
  ['a key added to an empty object in a listed file gets lines of its own', [{ op: 'add', path: '/empty/k', value: n('1') }],
    file.replace('"empty": {}', '"empty": {\r\n    "k": 1\r\n  }')],
  ['a key added to an empty object in a one-line file stays on the line',
    [{ op: 'add', path: '/e/k', value: n('1') }], '{"e": {}}', '{"e": {"k": 1}}'],
  ['moving an item keeps its text', [{ op: 'move', from: '/inputs/0', path: '/inputs/1' }],
    file.replace(/( {4}\{ "id": 1.*\r\n)( {4}\{ "id": 2.*) \}\r\n/, '$2 },\r\n    { "id": 1, "name": "Дверь", "delay": 1.50 }\r\n')],
  ['an array replaced by one of the same shape changes only the cell that differs',
    [{ op: 'replace', path: '/inputs', value: n('[{"id":1,"name":"Дверь","delay":1.50},{"id":2,"name":"Окно","delay":0.5}]') }],
    file.replace('0.25', '0.5')],
  ['the root replaced with one value changed keeps the rest',
    [{ op: 'replace', path: '', value: n('{"network":{"ip":"192.168.0.10","mask":25},"inputs":[{"id":1,"name":"Дверь","delay":1.50},{"id":2,"name":"Окно","delay":0.25}],"empty":{},"serial":12345678901234567890}') }],
    file.replace('"mask": 24', '"mask": 25')],
  ['a container whose shape changed is written whole in the file\'s layout',
    [{ op: 'replace', path: '/network', value: n('{"ip":"1.2.3.4"}') }],
    file.replace('{\r\n    "ip": "192.168.0.10",\r\n    "mask": 24\r\n  }', '{\r\n    "ip": "1.2.3.4"\r\n  }')],
  ['a key moved onto itself (sorting) changes nothing', [{ op: 'move', from: '/network', path: '/network' }], file],
  // A rename as the editor sends it: the move to the new name, then every later key moved onto itself.
  ['a renamed key stays in its place and only its name changes', [
    { op: 'move', from: '/network/ip', path: '/network/address' },
    { op: 'move', from: '/network/mask', path: '/network/mask' },
  ], file.replace('"ip": "192.168.0.10"', '"address": "192.168.0.10"')],
  ['renaming a key of a one-line object keeps the line', [
    { op: 'move', from: '/inputs/0/id', path: '/inputs/0/№ "1"' },
    { op: 'move', from: '/inputs/0/name', path: '/inputs/0/name' },
    { op: 'move', from: '/inputs/0/delay', path: '/inputs/0/delay' },
  ], file.replace('{ "id": 1,', '{ "№ \\"1\\"": 1,')],
  ['renaming the last key', [{ op: 'move', from: '/serial', path: '/s~1n' }], file.replace('"serial"', '"s/n"')],
  ['a move to another name without the moves of the later keys puts the key last', [
    { op: 'move', from: '/network/ip', path: '/network/address' },
  ], file.replace('"ip": "192.168.0.10",\r\n    "mask": 24', '"mask": 24,\r\n    "address": "192.168.0.10"')],
  ['several operations in a row', [
    { op: 'replace', path: '/network/mask', value: n('16') },
    { op: 'remove', path: '/inputs/1' },
    { op: 'add', path: '/comment', value: 'склад' },
  ], file.replace('"mask": 24', '"mask": 16').replace(',\r\n    { "id": 2, "name": "Окно", "delay": 0.25 }', '')
    .replace('12345678901234567890\r\n}', '12345678901234567890,\r\n  "comment": "склад"\r\n}')],
]

test('operations change only their own bytes', async (t) => {
  const layout = detectLayout(file)
  for (const [name, operations, before, after] of cases) {
    const [source, expected] = after === undefined ? [file, before] : [before, after]
    await t.test(name, () => {
      const result = applyOperations(source, operations, after === undefined ? layout : detectLayout(source))
      assert.equal(result, expected)
      parse(result)
    })
  }
})

test('the root replaced as a whole is written afresh in the file\'s layout, final break kept', () => {
  const result = applyOperations(file, [{ op: 'replace', path: '', value: n('{"a":[1,2]}') }], detectLayout(file))
  assert.equal(result, '{\r\n  "a": [\r\n    1,\r\n    2\r\n  ]\r\n}\r\n')
})

test('an operation that does not fit the text throws, so the caller can fall back', () => {
  assert.throws(() => applyOperations(file, [{ op: 'replace', path: '/nothing/here', value: 1 }], detectLayout(file)))
  assert.throws(() => applyOperations(file, [{ op: 'remove', path: '/inputs/9' }], detectLayout(file)))
})

test('layout: line breaks and indentation are read from the text', () => {
  assert.deepEqual(detectLayout('{\n\t"a": 1\n}\n'), { eol: '\n', insertSpaces: false, tabSize: 1, indentation: '\t' })
  assert.deepEqual(detectLayout('{\r\n    "a": 1\r\n}\r\n'), { eol: '\r\n', insertSpaces: true, tabSize: 4, indentation: 4 })
  assert.equal(detectLayout('{"a":1}').eol, '\r\n')
})

test('locate finds keys with escapes and stops at the value', () => {
  const text = '{"a\\"b": [1, {"c": "x"}], "d": 2}'
  const found = locate(text, ['a"b', '1', 'c'])
  assert.equal(text.slice(found.start, found.end), '"x"')
  assert.equal(locate(text, ['a"b', '5']), null)
  assert.equal(locate(text, ['zz']), null)
})

test('kept texts compare as the file texts they stand for, without building them', async (t) => {
  const crlf = (raw) => keptText(raw, '\r\n')
  const cases = [
    // a, b, same
    [crlf('{\n}\n'), keptText('{\r\n}\r\n'), true],
    [keptText('{\r\n}\r\n'), crlf('{\n}\n'), true],
    [crlf('{\n}\n'), keptText('{\r\n}\n'), false],
    [crlf('{\n}\n'), keptText('{\r\n}\r\n '), false],
    [crlf('{\n}\n'), keptText('{\r\n}'), false],
    [crlf('{\n}'), keptText('{\r\n}\r\n'), false],
    [crlf('{\r\n}'), keptText('{\r\r\n}'), true],
    [crlf('{\r\n}'), keptText('{\r\n}'), false],
    [crlf('{\n"б"}'), crlf('{\n"б"}'), true],
    [crlf('{\n"б"}'), crlf('{\n"в"}'), false],
    [keptText('{}'), keptText('{}'), true],
  ]
  for (const [a, b, same] of cases) {
    await t.test(JSON.stringify([a.raw, a.eol, b.raw, b.eol]), () => {
      assert.equal(sameText(a, b), same)
      assert.equal(sameText(b, a), same)
      assert.equal(a.text === b.text, same, 'the texts themselves')
    })
  }
  const mixed = keptText('{\n}', '\r')
  assert.equal(mixed.text, '{\r}')
  assert.equal(sameText(mixed, crlf('{\n}')), false)
})
