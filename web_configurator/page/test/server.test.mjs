// The store command's body and what the server gives back for a stored text.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { byteMatcher, fileBytes, formBody, holds, readBackOf, sameBytes } from '../src/server.js'

// The bytes a body made by formBody sends.
const sent = async (formed) => Buffer.from(await formed.body.arrayBuffer())

// The server's own decoding of one parameter: "+" is a blank, "%XY" a byte, "%00" nothing.
function serverDecode(piece) {
  const bytes = []
  const raw = Buffer.from(piece.toString('latin1').replace(/\+/g, ' '), 'latin1')
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === 0x25) {
      const hex = raw.subarray(i + 1, i + 3).toString()
      i += 2
      if (/^[0-9a-fA-F]{2}$/.test(hex) && hex !== '00') bytes.push(parseInt(hex, 16))
    } else bytes.push(raw[i])
  }
  return Buffer.from(bytes).toString('utf8')
}

test('the body encodes only what the server would misread, and decodes back to the text', async (t) => {
  const cases = [
    ['plain JSON', '{"a": 1}'],
    ['percent, ampersand, plus', '{"s": "100% & 1+1"}'],
    ['line breaks of every kind', '{\r\n  "a": 1\n}\r'],
    ['Cyrillic and other letters', '{"имя": "Дверь №2 — «север»", "emoji": "😀"}'],
    ['equals signs and question marks', '{"q": "a=b?c=d"}'],
    ['a lone surrogate, written as U+FFFD', '{"s": "\ud800x"}'],
    ['a surrogate pair at the very end', '"😀'],
    ['nothing but escapes (the buffer grows)', '%&+\r\n'.repeat(500)],
    ['letters of two and three bytes only (the buffer grows)', 'жॐ'.repeat(700)],
  ]
  for (const [name, text] of cases) {
    await t.test(name, async () => {
      const formed = await formBody('Офис 1', text)
      const { stored } = formed
      assert.equal(holds(new Uint8Array(Buffer.from(text)), stored), true)
      const pieces = (await sent(formed)).toString('latin1').split('&')
      assert.equal(pieces.length, 2)
      assert.equal(serverDecode(pieces[0]), 'OFFsendcon=Офис 1')
      assert.equal(serverDecode(pieces[1]), Buffer.from(text).toString())
      assert.doesNotMatch(pieces[1], /[\r\n+&]/)
    })
  }
  const large = '{"a": "' + 'б'.repeat(1000) + '"}'
  assert.equal((await formBody('x', large)).body.size, 'OFFsendcon=x&'.length + Buffer.byteLength(large))
})

test('the body writes each "\\n" as the file\'s line break, and tells whether the server gives the text back unchanged', async (t) => {
  const cases = [
    // text, line break, the file's text, given back unchanged
    ['{\n  "a": 1\n}\n', '\r\n', '{\r\n  "a": 1\r\n}\r\n', true],
    ['{\n  "a": 1\n}', '\r\n', '{\r\n  "a": 1\r\n}', false],
    ['{\n  "a": 1\n}\n', '\n', '{\n  "a": 1\n}\n', false],
    ['{\r\n  "a": 1\r\n}\r\n', '\n', '{\r\n  "a": 1\r\n}\r\n', true],
    ['{\r\n  "a": 1\n}\r\n', '\n', '{\r\n  "a": 1\n}\r\n', false],
    ['{\r\n}\r\r\n', '\n', '{\r\n}\r\r\n', false],
    ['{"a": "\r"}\n', '\r\n', '{"a": "\r"}\r\n', false],
    ['{}\0\r\n', '\n', '{}\0\r\n', false],
    ['\n', '\r\n', '\r\n', true],
    ['', '\r\n', '', false],
  ]
  for (const [raw, eol, file, same] of cases) {
    await t.test(JSON.stringify([raw, eol]), async () => {
      const formed = await formBody('x', raw, eol)
      const { stored, readBackSame } = formed
      const bytes = new Uint8Array(Buffer.from(file))
      assert.equal(holds(bytes, stored), true)
      assert.equal(serverDecode((await sent(formed)).toString('latin1').split('&')[1] ?? ''), file)
      assert.equal(readBackSame, same)
      assert.equal(readBackSame, readBackOf(file) === file)
    })
  }
})

test('a long body pauses for the page between pieces and is the same as one made at once', async () => {
  const raw = ('{"имя": "Дверь 100%", "n": 1}\n').repeat(100000)
  let pauses = 0
  const paused = await formBody('x', raw, '\r\n', async () => pauses++)
  const atOnce = await formBody('x', raw, '\r\n')
  assert.ok(pauses >= 2)
  assert.equal((await sent(paused)).equals(await sent(atOnce)), true)
  assert.equal(sameBytes(paused.stored.bytes, atOnce.stored.bytes), true)
  assert.equal((await sent(paused)).equals(Buffer.from(paused.stored.bytes)), true, 'what is sent is what is kept')
  assert.equal(paused.stored.length, Buffer.byteLength(raw.replaceAll('\n', '\r\n')))

  // A character of two UTF-16 units across the end of a piece (a piece is 2^20 units).
  for (const before of [(1 << 20) - 1, (1 << 20) - 2, 1 << 20]) {
    const split = 'a'.repeat(before) + '😀\n'
    const formed = await formBody('x', split, '\n', async () => {})
    assert.equal(holds(new Uint8Array(Buffer.from(split)), formed.stored), true, `emoji after ${before} units`)
  }
})

test('read-back: line breaks as CR LF, one final CR LF, cut at NUL, "{}" when nothing is left before a NUL', async (t) => {
  const cases = [
    ['{}', '{}\r\n'],
    ['{}\r\n', '{}\r\n'],
    ['{\n  "a": 1\n}', '{\r\n  "a": 1\r\n}\r\n'],
    ['a\rb\n\rc', 'a\r\nb\r\n\r\nc\r\n'],
    ['\n{}', '\r\n{}\r\n'],
    ['{}\r', '{}\r\n'],
    ['{}\r\n\r\n', '{}\r\n\r\n'],
    ['{"a":1}\0junk', '{"a":1}\r\n'],
    ['', '\r\n'],
    ['\0', '{}'],
    ['\0{"a":1}', '{}'],
  ]
  for (const [text, expected] of cases) {
    await t.test(JSON.stringify(text), () => assert.equal(readBackOf(text), expected))
  }
})

test('byte comparison finds a difference anywhere, in word-aligned and unaligned views', () => {
  const a = new Uint8Array(1027).map((_, i) => i % 251)
  assert.equal(sameBytes(a, a.slice()), true)
  for (const at of [0, 3, 512, 1024, 1026]) {
    const b = a.slice()
    b[at] ^= 1
    assert.equal(sameBytes(a, b), false, `difference at ${at}`)
  }
  assert.equal(sameBytes(a, a.subarray(0, 1026)), false)
  assert.equal(sameBytes(a.subarray(1), a.slice(1)), true)
})

// Feeds `actual` to a matcher in pieces of the given sizes, round and round.
function feedInPieces(expected, actual, sizes) {
  const matcher = byteMatcher(expected)
  let same = true
  for (let at = 0, k = 0; at < actual.length; k++) {
    const size = sizes[k % sizes.length]
    same = matcher.feed(actual.subarray(at, at + size)) && same
    at += size
  }
  return same && matcher.done()
}

test('what a file is expected to hold is matched piece by piece, kept as read or as the store body', async (t) => {
  const text = '{\r\n  "s": "100% & 1+1",\r\n  "имя": "Дверь №2 😀"\r\n}\r\n'
  const bytes = new Uint8Array(Buffer.from(text))
  const kept = { 'as read': fileBytes(bytes.slice()), 'as the store body': (await formBody('Офис', text)).stored }
  const pieceSizes = [[1], [2, 3], [4], [7, 1, 5], [bytes.length]]
  for (const [how, expected] of Object.entries(kept)) {
    await t.test(how, () => {
      for (const sizes of pieceSizes) {
        assert.equal(feedInPieces(expected, bytes, sizes), true, `same bytes in pieces ${sizes}`)
        // A changed byte anywhere: in plain text, in an escaped "%", "&", "+", CR or LF, in a
        // letter of several bytes, first and last.
        for (const at of [0, text.indexOf('%'), text.indexOf('&'), text.indexOf('+'), 1, 2, 20, bytes.length - 1]) {
          const changed = bytes.slice()
          changed[at] ^= 0x04
          assert.equal(feedInPieces(expected, changed, sizes), false, `byte ${at} changed, pieces ${sizes}`)
        }
        assert.equal(feedInPieces(expected, bytes.subarray(0, bytes.length - 1), sizes), false, 'one byte short')
        const longer = new Uint8Array([...bytes, 0x20])
        assert.equal(feedInPieces(expected, longer, sizes), false, 'one byte more')
      }
      assert.equal(holds(bytes, expected), true)
      assert.equal(holds(null, expected), false)
      assert.equal(expected.length, bytes.length)
    })
  }
  assert.equal(holds(null, null), true, 'no file, as expected')
  assert.equal(holds(bytes, null), false, 'a file where none was expected')
})
