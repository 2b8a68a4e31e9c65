// Form-preserving edits: the editor's change operations (JSON Patch) are applied to the
// configuration's own text, so a changed value changes only that value's bytes and the
// rest of the file (indentation, one-line objects, key order, line breaks) stays as it was.
import { applyEdits, createScanner } from 'jsonc-parser'
import { isLosslessNumber, parse, stringify } from 'lossless-json'

// Token kinds of jsonc-parser's scanner.
const OPEN_BRACE = 1
const CLOSE_BRACE = 2
const OPEN_BRACKET = 3
const CLOSE_BRACKET = 4
const COMMA = 5
const COLON = 6
const STRING = 10
const EOF = 17

// How a text is laid out: its line-break style and the indentation of its nested lines.
export function detectLayout(text) {
  let crlf = 0
  let lf = 0
  for (let i = text.indexOf('\n'); i !== -1 && crlf + lf < 1000; i = text.indexOf('\n', i + 1)) {
    if (i > 0 && text.charCodeAt(i - 1) === 13) crlf++
    else lf++
  }
  const eol = lf > crlf ? '\n' : '\r\n'
  const indent = /\n([ \t]+)["{[\]}\w-]/.exec(text.slice(0, 65536))
  if (indent && indent[1].startsWith('\t')) return { eol, insertSpaces: false, tabSize: 1, indentation: '\t' }
  const size = indent ? indent[1].length : 2
  return { eol, insertSpaces: true, tabSize: size, indentation: size }
}

// Line breaks of any style turned into the layout's.
export function withLineBreaks(text, eol) {
  return text.replace(/\r\n|\r|\n/g, eol)
}

// A configuration's text as the page keeps it: `raw` with every "\n" standing for the line
// break `eol`. The text editor gives its text with "\n" line breaks; the file's own text is
// built from it only when asked for, so a large text is compared and stored without that
// copy (the store body writes the line breaks itself).
export function keptText(raw, eol = '\n') {
  let text = eol === '\n' ? raw : null
  return {
    raw,
    eol,
    get text() {
      return (text ??= raw.replaceAll('\n', eol))
    },
  }
}

// Whether `raw` with its "\n" written as `eol` is `text`, without building it.
function sameWithBreaks(raw, eol, text) {
  if (text.length < raw.length) return false
  let at = 0
  for (let i = 0; i < raw.length; i++) {
    const c = raw.charCodeAt(i)
    if (c === 10) {
      if (!text.startsWith(eol, at)) return false
      at += eol.length
    } else if (text.charCodeAt(at++) !== c) {
      return false
    }
  }
  return at === text.length
}

// Whether two kept texts are the same text.
export function sameText(a, b) {
  if (a === b) return true
  // Writing each "\n" as the same line break keeps texts apart that were apart.
  if (a.eol === b.eol) return a.raw === b.raw
  if (a.eol === '\n') return sameWithBreaks(b.raw, b.eol, a.raw)
  if (b.eol === '\n') return sameWithBreaks(a.raw, a.eol, b.raw)
  return a.text === b.text
}

// The whole document written afresh in the layout: used only when the editor replaced the
// document as a whole (a transformation of the root, a repaired text).
export function formatWhole(json, layout, finalLineBreak) {
  const text = withLineBreaks(stringify(json, null, layout.indentation) ?? '', layout.eol)
  return finalLineBreak ? text + layout.eol : text
}

function parsePointer(pointer) {
  if (pointer === '') return []
  return pointer.slice(1).split('/').map((s) => s.replace(/~1/g, '/').replace(/~0/g, '~'))
}

// Ends the value whose first token was just scanned; returns the offset after it.
function skipValue(scanner, token) {
  if (token === OPEN_BRACE || token === OPEN_BRACKET) {
    let depth = 1
    while (depth > 0) {
      const t = scanner.scan()
      if (t === OPEN_BRACE || t === OPEN_BRACKET) depth++
      else if (t === CLOSE_BRACE || t === CLOSE_BRACKET) depth--
      else if (t === EOF) throw new Error('unexpected end of text')
    }
  }
  return scanner.getTokenOffset() + scanner.getTokenLength()
}

const kindOf = (token) => (token === OPEN_BRACE ? 'object' : token === OPEN_BRACKET ? 'array' : 'value')

// Finds the value at a path with one forward scan that stops there: large documents are
// not parsed into a tree for a one-value change. Returns its range and kind, or null.
export function locate(text, path) {
  const scanner = createScanner(text, true)
  let token = scanner.scan()
  for (const segment of path) {
    if (token === OPEN_BRACE) {
      token = scanner.scan()
      let found = false
      while (token === STRING) {
        const key = scanner.getTokenValue()
        if (scanner.scan() !== COLON) return null
        token = scanner.scan()
        if (key === segment) {
          found = true
          break
        }
        skipValue(scanner, token)
        token = scanner.scan()
        if (token === COMMA) token = scanner.scan()
      }
      if (!found) return null
    } else if (token === OPEN_BRACKET) {
      const wanted = Number(segment)
      if (!Number.isInteger(wanted) || wanted < 0) return null
      token = scanner.scan()
      let index = 0
      while (token !== CLOSE_BRACKET && token !== EOF && index < wanted) {
        skipValue(scanner, token)
        token = scanner.scan()
        if (token === COMMA) token = scanner.scan()
        index++
      }
      if (index !== wanted || token === CLOSE_BRACKET || token === EOF) return null
    } else {
      return null
    }
  }
  const start = scanner.getTokenOffset()
  if (token === EOF) return null
  return { start, end: skipValue(scanner, token), kind: kindOf(token) }
}

// A value written the way its surroundings are: on one line inside a one-line container,
// else indented from the line it starts on. Numbers keep their digits (lossless).
function valueText(value, text, at, oneLine, layout) {
  const scalar = scalarText(value)
  if (scalar !== undefined && scalar !== null) return scalar
  if (oneLine) return stringify(value)
  const indent = lineIndent(text, at)
  return withLineBreaks(stringify(value, null, layout.indentation), layout.eol + indent).replace(/^\r?\n/, '')
}

function scalarText(value) {
  if (isLosslessNumber(value) || typeof value === 'bigint') return value.toString()
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : null
  if (value === null || typeof value === 'boolean' || typeof value === 'string') return JSON.stringify(value)
  return undefined
}

function lineStartOf(text, at) {
  return Math.max(text.lastIndexOf('\n', at - 1), text.lastIndexOf('\r', at - 1)) + 1
}

function lineIndent(text, at) {
  return /^[ \t]*/.exec(text.slice(lineStartOf(text, at), at))[0]
}

// The members of the container at a path: each one's range (an object member starts at
// its key) and, for objects, its key.
function membersOf(text, path) {
  const container = locate(text, path)
  if (!container || container.kind === 'value') throw new Error('no container at /' + path.join('/'))
  const scanner = createScanner(text, true)
  scanner.setPosition(container.start)
  const close = container.kind === 'object' ? CLOSE_BRACE : CLOSE_BRACKET
  scanner.scan()
  const members = []
  let token = scanner.scan()
  while (token !== close && token !== EOF) {
    const start = scanner.getTokenOffset()
    let key
    let colon
    if (container.kind === 'object') {
      key = scanner.getTokenValue()
      const keyEnd = start + scanner.getTokenLength()
      scanner.scan()
      token = scanner.scan()
      colon = text.slice(keyEnd, scanner.getTokenOffset())
    }
    const end = skipValue(scanner, token)
    members.push({ start, end, key, colon })
    token = scanner.scan()
    if (token === COMMA) token = scanner.scan()
  }
  return { ...container, members, oneLine: !/[\r\n]/.test(text.slice(container.start, container.end)) }
}

function indexIn(container, segment) {
  if (container.kind === 'object') return container.members.findIndex((m) => m.key === segment)
  if (segment === '-') return container.members.length
  const index = Number(segment)
  return Number.isInteger(index) && index >= 0 && index <= container.members.length ? index : -1
}

const splice = (text, start, end, insert) => applyEdits(text, [{ offset: start, length: end - start, content: insert }])

function removeMember(text, path) {
  const container = membersOf(text, path.slice(0, -1))
  const index = indexIn(container, path[path.length - 1])
  const { members } = container
  if (index < 0 || index >= members.length) throw new Error('nothing to remove at /' + path.join('/'))
  // The separator before the member goes with it; the first member takes the one after it.
  if (index > 0) return splice(text, members[index - 1].end, members[index].end, '')
  if (members.length > 1) return splice(text, members[0].start, members[1].start, '')
  return splice(text, container.start + 1, container.end - 1, '')
}

// Inserts a member written the way its neighbours are: the separator between existing
// members is reused, so a one-line object stays on one line and a listed one gains a line.
function insertMember(text, path, value, raw, layout) {
  const container = membersOf(text, path.slice(0, -1))
  const segment = path[path.length - 1]
  const { members } = container
  const index = container.kind === 'object' ? members.length : indexIn(container, segment)
  if (index < 0) throw new Error('no place to insert at /' + path.join('/'))
  let separator
  let colon = ': '
  if (members.length >= 2) {
    const at = Math.min(Math.max(index, 1), members.length - 1)
    separator = text.slice(members[at - 1].end, members[at].start)
  } else if (members.length === 1) {
    separator = ',' + text.slice(container.start + 1, members[0].start)
  }
  if (container.kind === 'object' && members.length > 0 && !/[\r\n]/.test(members[0].colon)) colon = members[0].colon
  const memberIndent = separator !== undefined
    ? (/[\r\n]([ \t]*)$/.exec(separator)?.[1] ?? null)
    : null
  const emptyMultiLine = members.length === 0 && !container.oneLine
  const oneLine = separator !== undefined ? memberIndent === null : !emptyMultiLine && !/[\r\n]/.test(text)
  const indentHere = memberIndent ?? lineIndent(text, container.start) + indentUnit(layout)
  let body = raw ?? (oneLine ? stringify(value) : withLineBreaks(stringify(value, null, layout.indentation), layout.eol + indentHere))
  if (raw === undefined && scalarText(value)) body = scalarText(value)
  const member = container.kind === 'object' ? JSON.stringify(segment) + colon + body : body
  if (members.length === 0) {
    if (oneLine) return splice(text, container.start + 1, container.end - 1, member)
    const outer = lineIndent(text, container.start)
    return splice(text, container.start + 1, container.end - 1, layout.eol + indentHere + member + layout.eol + outer)
  }
  if (index >= members.length) return splice(text, members[members.length - 1].end, members[members.length - 1].end, separator + member)
  return splice(text, members[index].start, members[index].start, member + separator)
}

function indentUnit(layout) {
  return layout.insertSpaces ? ' '.repeat(layout.tabSize) : '\t'
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && !isLosslessNumber(v)

function sameValue(a, b) {
  if (isLosslessNumber(a) || isLosslessNumber(b)) return isLosslessNumber(a) && isLosslessNumber(b) && a.value === b.value
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((item, i) => sameValue(item, b[i]))
  if (isObject(a)) {
    if (!isObject(b)) return false
    const keys = Object.keys(a)
    return keys.length === Object.keys(b).length && keys.every((key) => key in b && sameValue(a[key], b[key]))
  }
  return a === b
}

// A container replaced by one of the same shape (a nested editor's Apply, a sort) becomes
// replacements of what really changed inside it, so its untouched members keep their text.
// Returns null when the shapes differ or too much changed to be worth it.
function innerReplacements(before, after, path, out = [], limit = 200) {
  if (sameValue(before, after)) return out
  const sameKeys = isObject(before) && isObject(after) &&
    Object.keys(before).join('\0') === Object.keys(after).join('\0')
  const sameLength = Array.isArray(before) && Array.isArray(after) && before.length === after.length
  if (path.length > 0 && !sameKeys && !sameLength) {
    out.push({ path, value: after })
  } else if (sameKeys) {
    for (const key of Object.keys(after)) if (!innerReplacements(before[key], after[key], [...path, key], out, limit)) return null
  } else if (sameLength) {
    for (let i = 0; i < after.length; i++) if (!innerReplacements(before[i], after[i], [...path, String(i)], out, limit)) return null
  } else {
    return null
  }
  return out.length <= limit ? out : null
}

// Old values larger than this are replaced whole: comparing them costs more than it saves.
const REFINE_LIMIT = 1 << 20

function replaceAt(text, path, value, layout) {
  const target = locate(text, path)
  if (!target) throw new Error('nothing to replace at /' + path.join('/'))
  if (target.kind !== 'value' && (isObject(value) || Array.isArray(value)) && target.end - target.start <= REFINE_LIMIT) {
    const inner = innerReplacements(parse(text.slice(target.start, target.end)), value, path)
    // Each replacement finds its place afresh in the text the previous one left.
    if (inner) return inner.reduce((t, change) => replaceWhole(t, change.path, change.value, layout), text)
  }
  return replaceWhole(text, path, value, layout, target)
}

function replaceWhole(text, path, value, layout, target = locate(text, path)) {
  if (!target) throw new Error('nothing to replace at /' + path.join('/'))
  const scalar = scalarText(value)
  if (scalar !== undefined && scalar !== null) return splice(text, target.start, target.end, scalar)
  // Only a container's text depends on its surroundings: look at them only then.
  const parent = path.length ? locate(text, path.slice(0, -1)) : null
  const oneLine = parent ? !/[\r\n]/.test(text.slice(parent.start, parent.end)) : false
  return splice(text, target.start, target.end, valueText(value, text, target.start, oneLine, layout))
}

function applyOne(text, operation, layout, finalLineBreak) {
  const path = parsePointer(operation.path)
  const exists = () => path.length > 0 && locate(text, path.slice(0, -1))?.kind === 'object' && locate(text, path)
  switch (operation.op) {
    case 'test':
      return text
    case 'replace':
      if (path.length === 0) {
        if (text.length <= REFINE_LIMIT) {
          const inner = innerReplacements(parse(text), operation.value, [])
          if (inner) return inner.reduce((t, change) => replaceWhole(t, change.path, change.value, layout), text)
        }
        return formatWhole(operation.value, layout, finalLineBreak)
      }
      return replaceAt(text, path, operation.value, layout)
    case 'add':
      if (path.length === 0) return formatWhole(operation.value, layout, finalLineBreak)
      if (exists()) return replaceAt(text, path, operation.value, layout)
      return insertMember(text, path, operation.value, undefined, layout)
    case 'remove':
      return removeMember(text, path)
    case 'copy':
    case 'move': {
      if (operation.op === 'move' && operation.from === operation.path) return text
      const from = parsePointer(operation.from)
      const source = locate(text, from)
      if (!source) throw new Error('nothing at ' + operation.from)
      const raw = text.slice(source.start, source.end)
      if (operation.op === 'move') text = removeMember(text, from)
      const target = exists()
      if (target) return splice(text, target.start, target.end, raw)
      return insertMember(text, path, undefined, raw, layout)
    }
    default:
      throw new Error('unknown operation ' + operation.op)
  }
}

// Applies a list of operations to the text. Throws when an operation does not fit the
// text; the caller then writes the document afresh.
export function applyOperations(text, operations, layout) {
  const finalLineBreak = /[\r\n]$/.test(text)
  for (let i = 0; i < operations.length; i++) {
    const renamed = renameInPlace(text, operations, i)
    if (renamed) {
      text = renamed.text
      i += renamed.used - 1
      continue
    }
    text = applyOne(text, operations[i], layout, finalLineBreak)
  }
  return text
}

// The editor renames a key as a move to the new name (which puts it last) followed by moves
// of every later key onto itself (which puts each of them last in turn, so the order comes
// out as before). Seen together, they are a rename where the key stands: only the key's
// text changes. Returns null when the operations at `at` are not such a rename.
function renameInPlace(text, operations, at) {
  const move = operations[at]
  if (move.op !== 'move' || move.from === move.path) return null
  const from = parsePointer(move.from)
  const to = parsePointer(move.path)
  if (from.length === 0 || from.length !== to.length) return null
  const parent = from.slice(0, -1)
  if (parent.some((segment, i) => segment !== to[i])) return null
  const container = membersOf(text, parent)
  if (container.kind !== 'object') return null
  const oldKey = from[from.length - 1]
  const newKey = to[to.length - 1]
  const index = container.members.findIndex((m) => m.key === oldKey)
  if (index < 0 || container.members.some((m) => m.key === newKey)) return null
  const later = container.members.slice(index + 1)
  for (let k = 0; k < later.length; k++) {
    const next = operations[at + 1 + k]
    const own = move.from.slice(0, move.from.lastIndexOf('/') + 1) + escapePointer(later[k].key)
    if (!next || next.op !== 'move' || next.from !== own || next.path !== own) return null
  }
  const member = container.members[index]
  const scanner = createScanner(text, true)
  scanner.setPosition(member.start)
  scanner.scan()
  return {
    text: splice(text, member.start, member.start + scanner.getTokenLength(), JSON.stringify(newKey)),
    used: 1 + later.length,
  }
}

const escapePointer = (key) => key.replace(/~/g, '~0').replace(/\//g, '~1')
