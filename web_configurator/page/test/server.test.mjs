// The store command's body and what the server gives back for a stored text.
import { afterEach, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { byteMatcher, checkConfig, fileBytes, formBody, holds, readBackOf, sameBytes } from '../src/server.js'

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

// The server's tests read the same table, so the page and the server cannot drift apart.
// TEXT_RULES names it when the tests run from a copy of the page in the build directory.
const textRules = JSON.parse(
  readFileSync(process.env.TEXT_RULES ?? new URL('../../../tests/text_rules.json', import.meta.url), 'utf8'),
)

test('read-back: line breaks as CR LF, one final CR LF, cut at NUL, "{}" when nothing is left before a NUL', async (t) => {
  const rows = textRules.storeAndReadBack
  assert.ok(rows.length >= 10)
  for (const { name, text, readBack } of rows) {
    await t.test(name, () => assert.equal(readBackOf(text), readBack))
  }
})

test('byte comparison finds a difference anywhere, whatever the views\' places in their buffers', async (t) => {
  const data = new Uint8Array(1027).map((_, i) => i % 251)
  // A copy of `data`, `offset` bytes into a buffer of its own.
  const placed = (offset) => {
    const view = new Uint8Array(new ArrayBuffer(data.length + offset), offset, data.length)
    view.set(data)
    return view
  }
  for (const [x, y] of [[0, 0], [1, 1], [2, 2], [3, 3], [1, 5], [0, 1], [3, 2]]) {
    await t.test(`at ${x} and ${y}`, () => {
      const a = placed(x)
      assert.equal(sameBytes(a, placed(y)), true)
      // Before, in and after the bytes compared one by one ahead of the first whole word, in
      // the words, in the last bytes.
      for (const at of [0, 1, 2, 3, 4, 5, 512, 1023, 1024, 1026]) {
        const b = placed(y)
        b[at] ^= 1
        assert.equal(sameBytes(a, b), false, `difference at ${at}`)
      }
      assert.equal(sameBytes(a, placed(y).subarray(0, 1026)), false, 'one byte short')
      // Pieces shorter than a word.
      for (const n of [1, 2, 3]) assert.equal(sameBytes(a.subarray(0, n), placed(y).subarray(0, n)), true)
    })
  }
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

// The check before a store, against a fake server that sends the file in pieces of the given
// sizes: as a byte stream, which the page reads into its own buffer, and as a plain stream.
const realFetch = globalThis.fetch
afterEach(() => {
  globalThis.fetch = realFetch
})

function serveFile(bytes, { sizes = [bytes.length], byteStream = true, status = 200, length = bytes.length, failAt = -1 } = {}) {
  globalThis.fetch = async () => {
    let at = 0
    let k = 0
    const source = {
      pull(controller) {
        if (at === failAt) return controller.error(new Error('connection lost'))
        if (at >= bytes.length) {
          controller.close()
          // A reader waiting with its own buffer learns of the end this way.
          return controller.byobRequest?.respond(0)
        }
        const size = Math.min(sizes[k++ % sizes.length], failAt > at ? failAt - at : Infinity)
        controller.enqueue(bytes.slice(at, at + size))
        at += size
      },
    }
    const body = new ReadableStream(byteStream ? { ...source, type: 'bytes' } : source)
    return new Response(status === 404 ? 'not found' : body, { status, headers: { 'Content-Length': String(length) } })
  }
}

test('the check before a store compares the file as it comes, piece by piece', async (t) => {
  const text = '{\r\n  "s": "100% & 1+1",\r\n  "имя": "Дверь №2 😀",\r\n  "n": [' + '1, '.repeat(700) + '2]\r\n}\r\n'
  const bytes = new Uint8Array(Buffer.from(text))
  // What the page expects: the bytes as read, at the start of their buffer or a byte into it
  // (as a view of a larger read would be), or the store body that carried them.
  const shifted = new Uint8Array(bytes.length + 1).subarray(1)
  shifted.set(bytes)
  const expectations = {
    'as read': fileBytes(bytes.slice()),
    'as read, a byte into its buffer': fileBytes(shifted),
    'as the store body': (await formBody('Офис', text)).stored,
  }
  const pieceSizes = [[bytes.length], [1], [3, 5], [1000, 7], [4096]]
  for (const [how, expected] of Object.entries(expectations)) {
    for (const byteStream of [true, false]) {
      await t.test(`${how}, ${byteStream ? 'byte' : 'plain'} stream`, async () => {
        for (const sizes of pieceSizes) {
          serveFile(bytes, { sizes, byteStream })
          assert.equal(await checkConfig('Офис', expected), 'same', `pieces ${sizes}`)
          for (const at of [0, 3, text.indexOf('%'), text.indexOf('&'), 40, 1000, bytes.length - 1]) {
            const changed = bytes.slice()
            changed[at] ^= 0x04
            serveFile(changed, { sizes, byteStream })
            assert.equal(await checkConfig('Офис', expected), 'changed', `byte ${at} changed, pieces ${sizes}`)
          }
        }
        // The same size stated, fewer bytes sent.
        serveFile(bytes.subarray(0, bytes.length - 1), { byteStream, length: bytes.length })
        assert.equal(await checkConfig('Офис', expected), 'changed', 'one byte short')
        serveFile(bytes, { byteStream, length: bytes.length + 1 })
        assert.equal(await checkConfig('Офис', expected), 'changed', 'another size stated')
        serveFile(bytes, { byteStream, sizes: [100], failAt: 300 })
        assert.equal(await checkConfig('Офис', expected), 'failed', 'the answer broken off')
      })
    }
  }
  serveFile(bytes, { status: 404 })
  assert.equal(await checkConfig('Офис', expectations['as read']), 'changed', 'the file gone')
  assert.equal(await checkConfig('Офис', null), 'same', 'no file, as expected')
  serveFile(bytes, { status: 500 })
  assert.equal(await checkConfig('Офис', expectations['as read']), 'failed', 'an error status')
  serveFile(bytes)
  assert.equal(await checkConfig('Офис', null), 'changed', 'a file where none was expected')
})
