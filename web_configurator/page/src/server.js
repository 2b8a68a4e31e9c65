// Loading and storing: the only place that talks to the program's web server.

// What the server gives back when a text is stored and read again: every line break as
// CR LF, a final CR LF, nothing after a NUL, "{}" for no lines. Knowing it lets the page
// tell its own store from somebody else's change without reading the file again.
export function readBackOf(text) {
  const cut = text.indexOf('\0')
  if (cut === 0) return '{}'
  if (cut !== -1) text = text.slice(0, cut)
  if (text === '') return '\r\n'
  // The usual case, CR LF throughout, is checked without building a second copy.
  if (!/\r(?!\n)|(?<!\r)\n/.test(text)) return text.endsWith('\r\n') ? text : text + '\r\n'
  const lines = text.replace(/\r\n|\r|\n/g, '\n')
  return (lines.endsWith('\n') ? lines : lines + '\n').replace(/\n/g, '\r\n')
}

function decode(bytes) {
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

// The configuration as the server has it now.
//   { state: 'ok', text, utf8, problem } | { state: 'missing' } | { state: 'failed', status?, detail }
export async function readConfig(name) {
  let response
  try {
    response = await fetch('/?OFFgetcon=' + encodeURIComponent(name), { cache: 'no-store' })
  } catch {
    return { state: 'failed' }
  }
  if (response.status === 404) return { state: 'missing' }
  if (!response.ok) return { state: 'failed', status: response.status, detail: await response.text() }
  const bytes = new Uint8Array(await response.arrayBuffer())
  return { state: 'ok', ...decode(bytes), problem: unfaithful(bytes) }
}

const escapes = { '%': '%25', '&': '%26', '+': '%2B', '\r': '%0D', '\n': '%0A' }

// The store command's body: only what the server's parameter decoding would change is
// encoded ("%", "&", "+" and line breaks), so the body stays near the text's own size.
export function formBody(name, text) {
  return 'OFFsendcon=' + encodeURIComponent(name) + '&' + text.replace(/[%&+\r\n]/g, (c) => escapes[c])
}

// Stores the text. Resolves to { ok: true } or { ok: false, status } (status 0: no answer).
export async function storeConfig(name, text) {
  let response
  try {
    response = await fetch('/', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' },
      // A Blob goes to the network in one piece; a string body of many megabytes is
      // copied and sent several times slower by Chromium.
      body: new Blob([formBody(name, text)]),
    })
  } catch {
    return { ok: false, status: 0 }
  }
  return response.status === 200 ? { ok: true } : { ok: false, status: response.status }
}
