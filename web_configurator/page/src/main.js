// The offline configurator: shows the configuration selected in the program's window in
// a JSON editor and stores it back through the program's local web server.
import { createJSONEditor, Mode } from 'vanilla-jsoneditor'
import { EditorView } from '@codemirror/view'
import { parse, stringify } from 'lossless-json'

// Numbers keep their digits: 12345678901234567890 and 1.50 come back as they were.
const losslessParser = { parse, stringify }

const page = {
  name: '',
  editor: null,
  loadedBytes: null, // the configuration as read, byte for byte
  loadedText: null, // the same, as text
  dirty: false,
  indentation: 2,
  lineBreak: '\r\n',
  busy: false,
}

const $ = (id) => document.getElementById(id)

function setStatus(text, kind = '') {
  const status = $('status')
  status.textContent = text
  status.className = 'status' + (kind ? ' ' + kind : '')
}

function setNotice(text, kind = '') {
  const notice = $('notice')
  notice.hidden = !text
  notice.textContent = text || ''
  notice.className = 'notice' + (kind ? ' ' + kind : '')
}

function setDirty(dirty) {
  page.dirty = dirty
  $('modified').hidden = !dirty
  document.title = (dirty ? '* ' : '') + page.name + ' — Конфигуратор Вектан-Д и Вектан-ДК'
}

// Every byte percent-encoded, so the server stores exactly these bytes.
function encodeBytes(bytes) {
  let out = ''
  for (const b of bytes) out += '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase()
  return out
}

function lineAndColumn(text, position) {
  const before = text.slice(0, position)
  const line = before.split(/\r\n|\r|\n/).length
  const column = position - Math.max(before.lastIndexOf('\n'), before.lastIndexOf('\r'))
  return { line, column }
}

// The parser's message with its place in the text, for a person.
function describeParseError(text, error) {
  const match = /position (\d+)/.exec(error.message)
  if (!match) return error.message
  const { line, column } = lineAndColumn(text, Number(match[1]))
  return `${error.message} (строка ${line}, столбец ${column})`
}

function detectLayout(text) {
  const indent = /\n([ \t]+)\S/.exec(text)
  page.indentation = indent ? (indent[1].startsWith('\t') ? '\t' : indent[1].length) : 2
  page.lineBreak = text.includes('\r\n') || !text.includes('\n') ? '\r\n' : '\n'
}

function decodeText(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), utf8: true }
  } catch {
    return { text: new TextDecoder('windows-1251').decode(bytes), utf8: false }
  }
}

function showContent(content, mode) {
  const props = { content, mode }
  if (page.editor) {
    page.editor.updateProps(props)
  } else {
    page.editor = createJSONEditor({
      target: $('editor'),
      props: {
        ...props,
        parser: losslessParser,
        askToFormat: false,
        onChange: () => setDirty(true),
      },
    })
  }
}

async function load() {
  page.busy = true
  $('save').disabled = true
  setStatus('Чтение конфигурации…')
  setNotice('')
  let response
  try {
    response = await fetch('/?OFFgetcon=' + encodeURIComponent(page.name), { cache: 'no-store' })
  } catch (error) {
    setStatus('Нет связи с программой. Проверьте, что Web-порт открыт, и перечитайте файл.', 'error')
    page.busy = false
    $('reload').disabled = false
    return
  }
  if (response.status === 404) {
    page.loadedBytes = null
    page.loadedText = null
    detectLayout('')
    showContent({ json: {} }, Mode.tree)
    setNotice('Файла этой конфигурации ещё нет (или он занят другой программой). Открыта пустая конфигурация: сохранение создаст файл.')
    setStatus('Новая конфигурация')
  } else if (!response.ok) {
    setStatus(`Не удалось прочитать конфигурацию: ${response.status} ${await response.text()}`, 'error')
    page.busy = false
    $('reload').disabled = false
    return
  } else {
    const bytes = new Uint8Array(await response.arrayBuffer())
    const { text, utf8 } = decodeText(bytes)
    page.loadedBytes = bytes
    page.loadedText = text
    detectLayout(text)
    let parseError = null
    try {
      parse(text)
    } catch (error) {
      parseError = error
    }
    showContent({ text }, parseError ? Mode.text : Mode.tree)
    if (parseError) {
      setNotice('Файл конфигурации не является корректным JSON: ' + describeParseError(text, parseError) +
        '. Он открыт как текст; исправьте ошибку перед сохранением.', 'error')
    } else if (!utf8) {
      setNotice('Файл записан не в UTF-8 и прочитан как Windows-1251. Если его изменить, он будет сохранён в UTF-8.')
    }
    setStatus('Конфигурация прочитана')
  }
  setDirty(false)
  page.busy = false
  $('save').disabled = false
  $('reload').disabled = false
}

// The editor's content as text, or as JSON. In text mode the text is taken from the text
// editor itself: the JSON editor passes typing on only after a pause.
function currentContent() {
  const textEditor = $('editor').querySelector('.cm-editor')
  const view = textEditor && EditorView.findFromDOM(textEditor)
  return view ? { text: view.state.doc.toString() } : page.editor.get()
}

// What to store: exactly the bytes read while the text is unchanged, else the editor's content.
function textToStore() {
  const content = currentContent()
  if ('text' in content && page.loadedBytes && content.text === page.loadedText)
    return { body: encodeBytes(page.loadedBytes), unchanged: true }
  let text
  if ('json' in content) {
    text = stringify(content.json, null, page.indentation).replace(/\n/g, page.lineBreak)
  } else {
    text = content.text
    try {
      parse(text)
    } catch (error) {
      return { error: 'Сохранение отменено: в тексте ошибка JSON — ' + describeParseError(text, error) + '.' }
    }
  }
  return { body: encodeURIComponent(text), text }
}

const refusals = {
  400: 'Программа не смогла сохранить файл: он занят другой программой или недоступен для записи. Попробуйте ещё раз.',
  403: 'Сохранение запрещено: откройте страницу кнопкой «Редактировать в браузере» в окне программы.',
  413: 'Конфигурация слишком велика: программа принимает не больше 64 МиБ.',
}

async function save() {
  if (page.busy || !page.editor) return
  const prepared = textToStore()
  if (prepared.error) {
    setStatus(prepared.error, 'error')
    return
  }
  page.busy = true
  $('save').disabled = true
  setStatus('Сохранение…')
  try {
    const response = await fetch('/', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'OFFsendcon=' + encodeURIComponent(page.name) + '&' + prepared.body,
    })
    if (response.status === 200) {
      if (prepared.text !== undefined) {
        page.loadedText = prepared.text
        page.loadedBytes = new TextEncoder().encode(prepared.text)
      }
      setDirty(false)
      setNotice('')
      setStatus('Сохранено в ' + new Date().toLocaleTimeString('ru-RU'), 'ok')
    } else {
      setStatus(refusals[response.status] || `Не удалось сохранить: ответ программы ${response.status}.`, 'error')
    }
  } catch (error) {
    setStatus('Нет связи с программой: конфигурация не сохранена. Проверьте, что Web-порт открыт.', 'error')
  } finally {
    page.busy = false
    $('save').disabled = false
  }
}

function start() {
  page.name = typeof OFFLINE_CONFIG_NAME === 'string' ? OFFLINE_CONFIG_NAME : ''
  if (!page.name) {
    $('heading').textContent = 'Конфигурация не выбрана'
    const empty = document.createElement('div')
    empty.className = 'empty'
    empty.textContent = 'Выберите конфигурацию в списке окна программы «Помощник конфигурирования Вектан-Д и Вектан-ДК», затем обновите эту страницу.'
    $('editor').append(empty)
    document.title = 'Конфигурация не выбрана — Конфигуратор Вектан-Д и Вектан-ДК'
    return
  }
  $('heading').textContent = 'Конфигурация «' + page.name + '»'
  setDirty(false)
  $('save').addEventListener('click', save)
  $('reload').addEventListener('click', () => {
    if (page.dirty && !confirm('Несохранённые изменения будут потеряны. Перечитать конфигурацию из файла?')) return
    load()
  })
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && (event.key === 's' || event.key === 'S' || event.code === 'KeyS')) {
      event.preventDefault()
      save()
    }
  }, true)
  window.addEventListener('beforeunload', (event) => {
    if (page.dirty) {
      event.preventDefault()
      event.returnValue = ''
    }
  })
  load()
}

// The program appends the script that names the configuration after the page's end.
document.addEventListener('DOMContentLoaded', start)
