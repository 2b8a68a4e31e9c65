// The JSON parser of the page: lossless-json (numbers keep their digits), with its error
// messages in Russian. A message keeps the place of the error as "(position N)": the
// editor turns that into «строка X, столбец Y» itself, and describeParseError() does the
// same for the page's own status lines.
import { parse as losslessParse, stringify } from 'lossless-json'

const GOT_CHARACTER = /^([\s\S]*?) but got '([\s\S])' at position (\d+)$/
const GOT_END = /^([\s\S]*?) but reached end of input at position (\d+)$/
const AT_POSITION = /^([\s\S]*?) at position (\d+)$/
const DUPLICATE_KEY = /^Duplicate key '([\s\S]*)' encountered at position (\d+)$/

// The parts of the messages that lossless-json builds as "<what> but got 'x' at position N"
// or "<what> at position N".
const WHAT = new Map([
  ["Comma ',' expected after value", 'После значения ожидается запятая «,»'],
  ["Colon ':' expected after property name", 'После имени свойства ожидается двоеточие «:»'],
  ['JSON value expected', 'Ожидается значение JSON'],
  ['Array item expected', 'Ожидается элемент массива'],
  ['Expected end of input', 'Ожидается конец документа'],
  [`End of string '"' expected`, 'Ожидается кавычка «"», закрывающая строку'],
  ['Quoted object key expected', 'Ожидается ключ объекта в кавычках'],
  ["Quoted object key or end of object '}' expected", 'Ожидается ключ объекта в кавычках или конец объекта «}»'],
  ["Array item or end of array ']' expected", 'Ожидается элемент массива или конец массива «]»'],
  ["Object value expected after ':'", 'После «:» ожидается значение'],
])

const WHAT_PATTERNS = [
  [/^Invalid number '([\s\S]*)', expecting a digit$/, (number) => `Неверное число «${number}»: ожидается цифра`],
  [/^Invalid character '([\s\S])'$/, (char) => `Недопустимый ${describeCharacter(char)} внутри строки`],
  [/^Invalid escape character '([\s\S]*)'$/, (chars) => `Недопустимая управляющая последовательность «${chars}»`],
  [/^Invalid unicode character '([\s\S]*)'$/, (chars) => `Неверный код символа «${chars}»`],
]

const CHARACTER_NAMES = {
  '\t': 'табуляция',
  '\n': 'перевод строки',
  '\r': 'возврат каретки',
  '\u00a0': 'неразрывный пробел',
  '\ufeff': 'метка порядка байтов',
}

// A character as a person can read it: invisible ones by their code.
function describeCharacter(char) {
  const code = char.codePointAt(0)
  const invisible =
    code < 0x20 || (code >= 0x7f && code <= 0xa0) || (code >= 0x2000 && code <= 0x200f) ||
    code === 0x2028 || code === 0x2029 || code === 0xfeff || (code >= 0xd800 && code <= 0xdfff)
  if (!invisible) return `символ «${char}»`
  const hex = 'U+' + code.toString(16).toUpperCase().padStart(4, '0')
  const name = CHARACTER_NAMES[char]
  return name ? `символ ${hex} (${name})` : `символ ${hex}`
}

function translateWhat(what) {
  if (WHAT.has(what)) return WHAT.get(what)
  for (const [pattern, russian] of WHAT_PATTERNS) {
    const match = pattern.exec(what)
    if (match) return russian(match[1])
  }
  return undefined
}

// The Russian text of a lossless-json parse error message, or undefined for a message this
// module does not know.
export function translateParseMessage(message) {
  const duplicate = DUPLICATE_KEY.exec(message)
  // The place goes first here: the key is the document's own text and may hold anything.
  if (duplicate) return `Повторяющийся ключ (position ${duplicate[2]}): «${duplicate[1]}»`

  let match = GOT_CHARACTER.exec(message)
  if (match) {
    const what = translateWhat(match[1])
    return what && `${what}, а найден ${describeCharacter(match[2])} (position ${match[3]})`
  }
  match = GOT_END.exec(message)
  if (match) {
    const what = translateWhat(match[1])
    return what && `${what}, а документ закончился (position ${match[2]})`
  }
  match = AT_POSITION.exec(message)
  if (match) {
    const what = translateWhat(match[1])
    return what && `${what} (position ${match[2]})`
  }
  return undefined
}

function translateError(error) {
  if (!(error instanceof SyntaxError)) return error
  const russian = translateParseMessage(error.message)
  // A message of a kind not known here is passed on as it came.
  if (russian === undefined) return error
  return new SyntaxError(russian, { cause: error })
}

export function parse(text, reviver, options) {
  try {
    return losslessParse(text, reviver, options)
  } catch (error) {
    throw translateError(error)
  }
}

export const russianParser = { parse, stringify }

// The 1-based line and column of a character position; CR LF, LF and CR each end a line.
export function lineAndColumn(text, position) {
  const before = text.slice(0, Math.max(0, Math.min(position, text.length)))
  let line = 1
  let lineStart = 0
  for (let i = 0; i < before.length; i++) {
    const char = before[i]
    if (char === '\n' || char === '\r') {
      if (char === '\r' && before[i + 1] === '\n') i++
      line++
      lineStart = i + 1
    }
  }
  return { line, column: before.length - lineStart + 1 }
}

const PLACE = /строка \d+, столбец \d+/

// A parse error as a sentence for the page's status lines: the message in Russian with the
// place of the error as «строка L, столбец C». `error` is an Error thrown by a parser or
// the editor's own parse error ({ message, position, line, column }).
export function describeParseError(text, error) {
  const raw = typeof error?.message === 'string' ? error.message : String(error)
  const message = translateParseMessage(raw) ?? raw
  const match = /\(position (\d+)\)/.exec(message) ?? /position (\d+)/.exec(message)
  if (match) {
    const place = describePlace(text, Number(match[1]))
    if (!match[0].startsWith('(')) return `${message} (${place})`
    return message.slice(0, match.index) + `(${place})` + message.slice(match.index + match[0].length)
  }
  // The editor's messages already name the line and column.
  if (PLACE.test(message) || !Number.isInteger(error?.position)) return message
  return `${message} (${describePlace(text, error.position)})`
}

function describePlace(text, position) {
  const { line, column } = lineAndColumn(text, position)
  return `строка ${line}, столбец ${column}`
}
