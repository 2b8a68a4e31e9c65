// Loading and storing: the only place that talks to the program's web server.

// A line break that is not CR LF: an LF without a CR before it, or a CR without an LF after.
const lonelyBreak = /(?:^|[^\r])\n|\r(?!\n)/

// What the server gives back when a text is stored and read again: every line break as
// CR LF, a final CR LF, nothing after a NUL, "{}" for no lines. Knowing it lets the page
// tell its own store from somebody else's change without reading the file again.
export function readBackOf(text) {
  const cut = text.indexOf('\0')
  if (cut === 0) return '{}'
  if (cut !== -1) text = text.slice(0, cut)
  if (text === '') return '\r\n'
  // The usual case, CR LF throughout, is checked without building a second copy.
  if (!lonelyBreak.test(text)) return text.endsWith('\r\n') ? text : text + '\r\n'
  const lines = text.replace(/\r\n|\r|\n/g, '\n')
  return (lines.endsWith('\n') ? lines : lines + '\n').replace(/\n/g, '\r\n')
}

// A byte-order mark stays in the text, so that storing the text keeps it in the file.
export function decode(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), utf8: true }
  } catch {
    return { text: new TextDecoder('windows-1251').decode(bytes), utf8: false }
  }
}

// Why a text cannot be the file's true content: the server reads a file up to its first
// NUL byte, so a UTF-16 file arrives as its byte-order mark and one character.
function unfaithful(bytes) {
  if (bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff))) return 'utf16'
  return null
}

const readUrl = (name) => '/?OFFgetcon=' + encodeURIComponent(name)

// A configuration's text as a command gives it:
//   { state: 'ok', bytes, text, utf8, problem } | { state: 'missing' } | { state: 'failed', status?, detail }
// (no status: no answer; status 0: an answer that broke off before its end).
async function readText(url) {
  let response
  try {
    response = await fetch(url, { cache: 'no-store' })
  } catch {
    return { state: 'failed' }
  }
  if (response.status === 404) return { state: 'missing' }
  let body
  try {
    body = response.ok ? await response.arrayBuffer() : await response.text()
  } catch {
    // The program went away in the middle of its answer (its web port closed, the program ended).
    return { state: 'failed', status: 0, detail: '' }
  }
  if (!response.ok) return { state: 'failed', status: response.status, detail: body }
  const bytes = new Uint8Array(body)
  return { state: 'ok', bytes, ...decode(bytes), problem: unfaithful(bytes) }
}

// The configuration as the server has it now.
export const readConfig = (name) => readText(readUrl(name))

// Only what the server's parameter decoding would change is encoded: "%", "&", "+" and
// line breaks, so the body stays near the text's own size.
const PERCENT = 0x25
const AMPERSAND = 0x26
const PLUS = 0x2b
const CR = 0x0d
const LF = 0x0a

// What a file is expected to hold, as the page keeps it: either the bytes as they were read
// ({ bytes, from: 0, escaped: false }), or the store body that carried them, where the text
// starts at `from` and "%", "&", "+" and line breaks are written as %XX. Keeping the body
// spares a second copy of a large text. `length` is the file's size.
export const fileBytes = (bytes) => ({ bytes, from: 0, escaped: false, length: bytes.length })

const hexValue = (c) => (c <= 0x39 ? c - 0x30 : (c | 0x20) - 0x57)

// Compares bytes that arrive piece by piece with the expected ones: feed() is false from the
// first difference on, done() tells whether exactly all of them came.
export function byteMatcher(expected) {
  const { bytes, escaped } = expected
  let at = expected.from
  let same = true
  return {
    feed(piece) {
      if (!same) return false
      if (!escaped) {
        same = at + piece.length <= bytes.length && sameBytes(piece, bytes.subarray(at, at + piece.length))
        at += piece.length
        return same
      }
      for (let i = 0; i < piece.length; i++) {
        if (at >= bytes.length) return (same = false)
        let b = bytes[at]
        if (b === PERCENT) {
          b = (hexValue(bytes[at + 1]) << 4) | hexValue(bytes[at + 2])
          at += 3
        } else {
          at++
        }
        if (piece[i] !== b) return (same = false)
      }
      return true
    },
    done: () => same && at === bytes.length,
  }
}

// Whether `actual` (bytes, or null: no file) is what `expected` (from fileBytes or formBody,
// or null) says the file holds.
export function holds(actual, expected) {
  if (actual === null || expected === null) return actual === expected
  if (actual.length !== expected.length) return false
  const matcher = byteMatcher(expected)
  return matcher.feed(actual) && matcher.done()
}

// Bytes read at a time by the check below.
const CHECK_PIECE = 1 << 20

// Whether the file still holds what the page expects, without keeping what is read:
// 'same' | 'changed' | 'unreachable' (no answer) | 'failed' (an error status, a broken answer).
export async function checkConfig(name, expected) {
  let response
  try {
    response = await fetch(readUrl(name), { cache: 'no-store' })
  } catch {
    return 'unreachable'
  }
  if (response.status === 404) return expected === null ? 'same' : 'changed'
  if (!response.ok) return 'failed'
  const stated = response.headers.get('Content-Length')
  if (expected === null || (stated !== null && Number(stated) !== expected.length)) {
    response.body?.cancel().catch(() => {})
    return 'changed'
  }
  // Piece by piece: a large file is compared as it comes, with no buffer of its size. Where
  // the browser lets the page read into its own buffer, one buffer serves every piece (twice
  // as fast for a file of many megabytes as a new buffer for each), and each piece lands where
  // it lines up with the expected bytes for a word-by-word compare.
  const matcher = byteMatcher(expected)
  let reader
  let room = null
  try {
    reader = response.body.getReader({ mode: 'byob' })
    room = new ArrayBuffer(CHECK_PIECE + 4)
  } catch {
    reader = response.body.getReader()
  }
  let offset = expected.bytes.byteOffset + expected.from
  try {
    for (;;) {
      const { done, value } = room ? await reader.read(new Uint8Array(room, offset % 4, CHECK_PIECE)) : await reader.read()
      if (done) return matcher.done() ? 'same' : 'changed'
      if (!matcher.feed(value)) {
        reader.cancel().catch(() => {})
        return 'changed'
      }
      offset += value.length
      if (room) room = value.buffer
    }
  } catch {
    return 'failed'
  }
}

// One backup of the configuration, read as the configuration itself is ('missing': no such
// backup any more).
export const readBackup = (name, file) =>
  readText('/?OFFgetbackup=' + encodeURIComponent(name) + '&' + encodeURIComponent(file))

// The configuration's backups as the server lists them, and whether the program makes
// backups now: { state: 'ok', entries, backupsOn } | { state: 'failed', status? }
// (no status: no answer).
export async function readHistory(name) {
  let response
  try {
    response = await fetch('/?OFFhistory=' + encodeURIComponent(name), { cache: 'no-store' })
  } catch {
    return { state: 'failed' }
  }
  if (!response.ok) return { state: 'failed', status: response.status }
  let entries
  try {
    entries = await response.json()
  } catch {
    return { state: 'failed', status: response.status }
  }
  if (!Array.isArray(entries)) return { state: 'failed', status: response.status }
  return { state: 'ok', entries, backupsOn: response.headers.get('X-Backups')?.trim().toLowerCase() === 'on' }
}

export function sameBytes(a, b) {
  if (a.length !== b.length) return false
  // Word by word where both views stand alike against word boundaries: a check before every
  // save of a large file.
  let i = 0
  if ((a.byteOffset - b.byteOffset) % 4 === 0) {
    for (const lead = Math.min(a.length, (4 - (a.byteOffset % 4)) % 4); i < lead; i++) if (a[i] !== b[i]) return false
    const words = (a.length - i) >> 2
    if (words > 0) {
      const x = new Uint32Array(a.buffer, a.byteOffset + i, words)
      const y = new Uint32Array(b.buffer, b.byteOffset + i, words)
      for (let w = 0; w < words; w++) if (x[w] !== y[w]) return false
      i += words << 2
    }
  }
  for (; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

const encoder = new TextEncoder()
export const encode = (text) => encoder.encode(text)

const HEX_DIGITS = encoder.encode('0123456789ABCDEF')
// The characters the body writes as %XX.
const ESCAPED = new Uint8Array(0x80)
for (const b of [PERCENT, AMPERSAND, PLUS, CR, LF]) ESCAPED[b] = 1

// Characters written between two pauses of a long body.
const PIECE = 1 << 20

// The store command's body (a Blob) for a text whose "\n" stand for the line break `eol`
// (see form.js, keptText), and what the file will hold after it (see fileBytes).
// `readBackSame` tells whether the server will give the text back as it is (readBackOf
// changes nothing: CR LF throughout, a final CR LF, no NUL).
// The text is written as UTF-8 and escaped in one pass over its characters (faster than
// the browser's own encoder for a text of many megabytes), into a buffer with room for
// the escapes of an ordinary configuration that grows when they need more. With `pause`,
// the pass stops for it after every million characters, so the page goes on answering.
export async function formBody(name, raw, eol = '\n', pause = null) {
  const head = encoder.encode('OFFsendcon=' + encodeURIComponent(name) + '&')
  const n = raw.length
  const crlf = eol === '\r\n'
  // The server reads no more after a NUL. Looking for one also makes a text put together
  // from pieces (a changed value in the loaded text) one string, which the pass below then
  // reads several times faster.
  let lone = raw.indexOf('\0') !== -1
  let body = new Uint8Array(head.length + n + (n >> 1) + 64)
  body.set(head)
  let at = head.length
  let escapes = 0
  for (let i = 0; i < n; ) {
    if (pause && i > 0) await pause()
    // A surrogate pair at the end of a piece takes the next piece's first character too.
    for (const to = Math.min(n, i + PIECE); i < to; i++) {
      let c = raw.charCodeAt(i)
      if (c < 0x80 && ESCAPED[c] === 0) {
        body[at++] = c
        continue
      }
      // Six bytes at most now, and room for one at least for each character still to come.
      if (body.length - at < n - i + 6) {
        const larger = new Uint8Array(Math.max(at + 2 * (n - i) + 64, body.length + (body.length >> 1)))
        larger.set(body.subarray(0, at))
        body = larger
      }
      if (c < 0x80) {
        if (c === LF) {
          if (crlf) {
            escapes++
            body[at++] = PERCENT
            body[at++] = HEX_DIGITS[CR >> 4]
            body[at++] = HEX_DIGITS[CR & 15]
          } else if (i === 0 || raw.charCodeAt(i - 1) !== CR) {
            lone = true
          }
        } else if (c === CR && (crlf || raw.charCodeAt(i + 1) !== LF)) {
          lone = true
        }
        escapes++
        body[at++] = PERCENT
        body[at++] = HEX_DIGITS[c >> 4]
        body[at++] = HEX_DIGITS[c & 15]
      } else if (c < 0x800) {
        body[at++] = 0xc0 | (c >> 6)
        body[at++] = 0x80 | (c & 63)
      } else {
        if (c >= 0xd800 && c < 0xe000) {
          const low = raw.charCodeAt(i + 1)
          if (c < 0xdc00 && (low & 0xfc00) === 0xdc00) {
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00)
            body[at++] = 0xf0 | (c >> 18)
            body[at++] = 0x80 | ((c >> 12) & 63)
            body[at++] = 0x80 | ((c >> 6) & 63)
            body[at++] = 0x80 | (c & 63)
            i++
            continue
          }
          c = 0xfffd // a lone surrogate, as the browser's encoder writes it
        }
        body[at++] = 0xe0 | (c >> 12)
        body[at++] = 0x80 | ((c >> 6) & 63)
        body[at++] = 0x80 | (c & 63)
      }
    }
  }
  body = body.subarray(0, at)
  const last = n > 0 ? raw.charCodeAt(n - 1) : -1
  const finalBreak = last === LF && (crlf || (n > 1 && raw.charCodeAt(n - 2) === CR))
  return {
    // A Blob goes to the network in one piece; other bodies of many megabytes are copied
    // and sent several times slower by Chromium.
    body: new Blob([body]),
    stored: { bytes: body, from: head.length, escaped: true, length: at - head.length - 2 * escapes },
    readBackSame: !lone && finalBreak,
  }
}

// What a file is expected to hold (formBody's `stored`) without the room left over in its
// buffer, to be kept after the store.
export const compacted = (stored) =>
  stored.bytes.byteLength === stored.bytes.buffer.byteLength ? stored : { ...stored, bytes: stored.bytes.slice() }

// Stores a body made by formBody. Resolves to { ok: true } or { ok: false, status, reason }
// (status 0: no answer). `reason` is the program's own word on a store it refused (a backup
// that could not be made, a full disk), else empty.
export async function storeConfig(body) {
  let response
  try {
    response = await fetch('/', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' },
      body,
    })
  } catch {
    return { ok: false, status: 0 }
  }
  if (response.status === 200) return { ok: true }
  let reason = ''
  try {
    const text = await response.text()
    if (response.status === 400 && !/^\d{3} /.test(text)) reason = text.trim()
  } catch {}
  return { ok: false, status: response.status, reason }
}
