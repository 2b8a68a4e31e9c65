// Loading and storing: the only place that talks to the program's web server.

// What the server gives back when a text is stored and read again: every line break as
// CR LF, a final CR LF, nothing after a NUL, "{}" for no lines. Knowing it lets the page
// tell its own store from somebody else's change without reading the file again.
// True when every CR is followed by an LF and every LF follows a CR: a jump from break to
// break, quick on a text of many megabytes.
function onlyCrLf(text) {
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) {
    if (i === 0 || text.charCodeAt(i - 1) !== 13) return false
  }
  for (let i = text.indexOf('\r'); i !== -1; i = text.indexOf('\r', i + 1)) {
    if (text.charCodeAt(i + 1) !== 10) return false
  }
  return true
}

export function readBackOf(text) {
  const cut = text.indexOf('\0')
  if (cut === 0) return '{}'
  if (cut !== -1) text = text.slice(0, cut)
  if (text === '') return '\r\n'
  // The usual case, CR LF throughout, is checked without building a second copy.
  if (onlyCrLf(text)) return text.endsWith('\r\n') ? text : text + '\r\n'
  const lines = text.replace(/\r\n|\r|\n/g, '\n')
  return (lines.endsWith('\n') ? lines : lines + '\n').replace(/\n/g, '\r\n')
}

export function decode(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), utf8: true }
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

// A configuration's text as a command gives it:
//   { state: 'ok', bytes, text, utf8, problem } | { state: 'missing' } | { state: 'failed', status?, detail }
// With `decodeText: false` only the bytes are given: comparing them is much cheaper than
// decoding many megabytes.
async function readText(query, { decodeText = true } = {}) {
  let response
  try {
    response = await fetch('/?' + query, { cache: 'no-store' })
  } catch {
    return { state: 'failed' }
  }
  if (response.status === 404) return { state: 'missing' }
  if (!response.ok) return { state: 'failed', status: response.status, detail: await response.text() }
  const bytes = new Uint8Array(await response.arrayBuffer())
  return { state: 'ok', bytes, ...(decodeText ? decode(bytes) : {}), problem: unfaithful(bytes) }
}

// The configuration as the server has it now.
export const readConfig = (name, options) => readText('OFFgetcon=' + encodeURIComponent(name), options)

// One backup of the configuration, read as the configuration itself is ('missing': no such
// backup any more).
export const readBackup = (name, file, options) =>
  readText('OFFgetbackup=' + encodeURIComponent(name) + '&' + encodeURIComponent(file), options)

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
  // Word by word where both views allow it: a check before every save of a large file.
  const words = a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0 ? a.length >> 2 : 0
  if (words) {
    const x = new Uint32Array(a.buffer, a.byteOffset, words)
    const y = new Uint32Array(b.buffer, b.byteOffset, words)
    for (let i = 0; i < words; i++) if (x[i] !== y[i]) return false
  }
  for (let i = words << 2; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

const encoder = new TextEncoder()
export const encode = (text) => encoder.encode(text)

// Only what the server's parameter decoding would change is encoded: "%", "&", "+" and
// line breaks, so the body stays near the text's own size.
const PERCENT = 0x25
const AMPERSAND = 0x26
const PLUS = 0x2b
const CR = 0x0d
const LF = 0x0a
const HEX = '0123456789ABCDEF'

// The store command's body, and the text's own bytes (worked out once: they are also what
// the file will hold). A 50 MB text is measured in one pass, encoded into a buffer of its
// exact size (several times quicker than letting the encoder grow one) and escaped in another.
export function formBody(name, text) {
  const head = encoder.encode('OFFsendcon=' + encodeURIComponent(name) + '&')
  let length = 0
  let escaped = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0x80) {
      length++
      if (c === PERCENT || c === AMPERSAND || c === PLUS || c === CR || c === LF) escaped++
    } else if (c < 0x800) {
      length += 2
    } else if (c >= 0xd800 && c < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      length += 4
      i++
    } else {
      length += 3 // a lone surrogate is written as U+FFFD, three bytes too
    }
  }
  const bytes = new Uint8Array(length)
  encoder.encodeInto(text, bytes)
  const body = new Uint8Array(head.length + bytes.length + 2 * escaped)
  body.set(head)
  let at = head.length
  if (escaped === 0) {
    body.set(bytes, at)
  } else {
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i]
      if (b === PERCENT || b === AMPERSAND || b === PLUS || b === CR || b === LF) {
        body[at++] = PERCENT
        body[at++] = HEX.charCodeAt(b >> 4)
        body[at++] = HEX.charCodeAt(b & 15)
      } else {
        body[at++] = b
      }
    }
  }
  return { body, bytes }
}

// Stores a body made by formBody. Resolves to { ok: true } or { ok: false, status }
// (status 0: no answer).
export async function storeConfig(body) {
  let response
  try {
    response = await fetch('/', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' },
      // A Blob goes to the network in one piece; other bodies of many megabytes are copied
      // and sent several times slower by Chromium.
      body: new Blob([body]),
    })
  } catch {
    return { ok: false, status: 0 }
  }
  return response.status === 200 ? { ok: true } : { ok: false, status: response.status }
}
