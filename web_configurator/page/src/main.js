// The offline configurator: shows the configuration selected in the program's window, or the
// one the page's address names after "#", in a JSON editor and stores it back through the program's local web server. What is stored is
// what the editor shows, written into the file's own text (form.js); nothing is stored over
// a change on disk that the page has not shown (diff_view.js).
import { jsonrepair } from 'jsonrepair'
import { createJSONEditor, isContentParseError, Mode } from 'vanilla-jsoneditor'
import { showChanges, showConflict } from './diff_view.js'
import { showNotice } from './dom.js'
import { onRenderContextMenu, onRenderMenu } from './editor_menus.js'
import { applyOperations, detectLayout, formatWhole, keptText, sameText } from './form.js'
import { createHistory } from './history.js'
import {
  attached, baseCompacted, bomOf, busy, conflict, dialog, editable, edited, loaded, modeShown, page, patched,
  restoreUndone, restoring, saved, saving, shownName, started, statusShown, textReplaced, typing,
} from './page_state.js'
import { describeParseError, russianParser } from './parser_ru.js'
import { checkConfig, encode, fileBytes, formBody, holds, readBackOf, readConfig, sameBytes, storeConfig } from './server.js'
import { texts } from './texts.js'

// The library's text mode reports typing only after this pause.
const TEXT_CHANGE_DELAY = 300

// Kept texts known to be JSON: the loaded text that parsed, and every text built from it by
// the tree's edits. Others (typed in text mode, put back from the history) are checked
// before they are stored.
const knownJson = new WeakSet()

const BOM = '\uFEFF'
const afterBom = (text) => (text.startsWith(BOM) ? text.slice(1) : text)

const $ = (id) => document.getElementById(id)
const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
// Lets the browser run what waits (input, a response arriving) in the middle of long work.
const yieldToBrowser = () => new Promise((resolve) => {
  const channel = new MessageChannel()
  channel.port1.onmessage = resolve
  channel.port2.postMessage(null)
})

function setStatus(text, kind = '') {
  const status = $('status')
  status.textContent = text
  status.className = 'status' + (kind ? ' ' + kind : '')
  status.setAttribute('role', kind === 'error' ? 'alert' : 'status')
  statusShown(kind)
}

const setNotice = (text, kind) => showNotice($('notice'), text, kind)

const isDirty = () => page.pending || !sameText(page.text, page.base.text)

function refreshMark() {
  const dirty = isDirty()
  $('modified').hidden = !dirty
  document.title = texts.titleOf(page.name, dirty)
  if (dirty && page.statusKind === 'ok') setStatus('')
}

function setBusy(on) {
  busy(on)
  $('save').disabled = on || page.readOnly || !page.editor
  $('reload').disabled = on
  $('changes').disabled = on || !page.editor
  $('history').disabled = on || !page.editor
}

// Runs `work` with the page's buttons disabled; they come back however it ends.
async function whileBusy(work) {
  setBusy(true)
  try {
    return await work()
  } finally {
    setBusy(false)
  }
}

// ---- following the editor ----

// Text from the text editor (its line breaks are LF) in the file's line-break style; the
// loaded text itself when nothing differs, so looking at text mode changes no byte.
function fromEditorText(text) {
  // Undo back over a restored version gives back the text it replaced.
  if (page.undone && text === page.undone.editorText) return page.undone.text
  const kept = keptText(page.bom + text, page.layout.eol)
  return sameText(kept, page.base.text) ? page.base.text : kept
}

function onEditorChange(content, previous, status) {
  const patch = status?.patchResult
  if (content.json !== undefined) {
    const kept = page.text
    let text = patch && page.afterPatch.get(patch.redo)
    if (text === undefined) {
      // The whole text is built only here: undo and redo need none of it.
      const before = kept.text
      try {
        if (!patch) throw new Error('the document was replaced as a whole')
        // A text the tree could show only repaired is written whole, as the tree shows it.
        if (!isJsonText(kept)) throw new Error('the text is not JSON')
        text = keptText(bomOf(before) + applyOperations(afterBom(before), patch.redo, page.layout))
        if (knownJson.has(kept)) knownJson.add(text)
      } catch {
        text = keptText(bomOf(before) + formatWhole(content.json, page.layout, /[\r\n]$/.test(before)))
        knownJson.add(text)
      }
      if (patch) patched(patch, kept, text)
    }
    edited(text, bomOf(text.raw))
  } else if (content.text !== undefined) {
    edited(fromEditorText(content.text))
  }
  typing(inlineEditActive())
  refreshMark()
}

// The editor's mode buttons switch through the page. The editor would print the document
// afresh for text mode, and keep the switch and the page's putting back of the file's own text
// as steps of its undo, so that undo could reach a text the user never had. The page gives
// the new mode its content instead, as a new editor whose undo starts there.
function switchMode(mode) {
  if (!page.editor || mode === page.mode) return
  takeTyping()
  const content = mode === Mode.text ? { text: afterBom(page.text.text) } : page.editor.get()
  modeShown(mode)
  page.editor.updateProps({ mode })
  page.editor.set(content)
  if (mode !== Mode.text) takeRepair()
}

// The editor switched by itself (a button of its own elsewhere): the same, once it has.
function onChangeMode(mode) {
  modeShown(mode)
  setTimeout(() => {
    if (page.mode !== mode) return
    page.editor.set(mode === Mode.text ? { text: afterBom(page.text.text) } : page.editor.get())
    if (mode !== Mode.text) takeRepair()
  }, 0)
}

const MODES = [Mode.text, Mode.tree, Mode.table]

// The main menu starts with the three mode buttons.
function renderMenu(items, context) {
  const shown = onRenderMenu(items, context)
  if (context?.modal || !Array.isArray(shown)) return shown
  return shown.map((item, i) =>
    i < MODES.length && item?.type === 'button' && /\bjse-group-button\b/.test(item.className ?? '')
      ? { ...item, onClick: () => switchMode(MODES[i]) }
      : item)
}

// Tree and table mode show a text that is not JSON repaired where they can (a trailing
// comma dropped, a comment left out, a cut-off end closed). What they show is what will be
// stored: the repaired document, written whole, and the page says so before any save.
function takeRepair() {
  if (isJsonText(page.text) || isContentParseError(page.editor.validate())) return
  let json
  try {
    json = russianParser.parse(jsonrepair(afterBom(page.text.text)))
  } catch {
    return
  }
  edited(keptText(page.bom + formatWhole(json, page.layout, /[\r\n]$/.test(page.text.raw))))
  knownJson.add(page.text)
  setNotice(texts.repairedNotice)
  refreshMark()
}

// Whether a kept text is JSON; checked once per text.
function isJsonText(kept) {
  if (knownJson.has(kept)) return true
  try {
    russianParser.parse(afterBom(kept.text))
  } catch {
    return false
  }
  knownJson.add(kept)
  return true
}

function inlineEditActive() {
  const active = document.activeElement
  return !!active && $('editor').contains(active) && active.classList.contains('jse-editable-div')
}

function editorModalOpen() {
  return !!$('editor').querySelector('dialog[open]')
}

// Takes what the user is typing into the document: a value being edited in tree or table
// mode is committed as Enter would, and text mode reports its latest text.
function takeTyping() {
  if (inlineEditActive()) {
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }))
  }
  if (page.mode === Mode.text) page.editor?.validate()
}

// Typing marks the page as changed at once; the editor's own change event follows later.
let settleTimer = 0
function markTyping(event) {
  if (!page.editor || page.readOnly) return
  // The editor's search box and dialogs hold no document text.
  if (event?.target instanceof HTMLInputElement || event?.target instanceof HTMLTextAreaElement) return
  if (!page.pending) {
    typing(true)
    refreshMark()
  }
  clearTimeout(settleTimer)
  settleTimer = setTimeout(settle, TEXT_CHANGE_DELAY + 100)
}

function settle() {
  if (inlineEditActive()) {
    settleTimer = setTimeout(settle, 500)
    return
  }
  if (page.mode === Mode.text) page.editor?.validate()
  typing(false)
  refreshMark()
}

const editingKeys = new Set(['Backspace', 'Delete', 'Enter', 'Tab'])
function changesText(event) {
  if (event.ctrlKey || event.metaKey) return /^[zyxvd[\]/]$/i.test(event.key) || event.key === 'Enter'
  return event.key.length === 1 || editingKeys.has(event.key)
}

// ---- loading ----

function showContent(content, mode) {
  const props = { mode, readOnly: page.readOnly }
  modeShown(mode)
  if (page.editor) {
    // A text goes to text mode first: tree mode would try to keep its selection in a text
    // that may not be JSON, and fail.
    if (content.text !== undefined) page.editor.updateProps(props)
    page.editor.set(content)
    page.editor.updateProps(props)
    return
  }
  attached({ editor: createJSONEditor({
    target: $('editor'),
    props: {
      ...props,
      content,
      parser: russianParser,
      askToFormat: false,
      onChange: onEditorChange,
      onChangeMode,
      onError: showEditorError,
      onRenderMenu: renderMenu,
      onRenderContextMenu,
    },
  }) })
}

// An error of the editor (a path typed into its navigation bar that the document does not
// have, a failed paste): said in the page's status line, without the English kind of error
// ("Error: ") that the editor's own alert would show.
function showEditorError(error) {
  const message = String(error?.message ?? error ?? '').replace(/^[A-Za-z]*Error: /, '').trim()
  setStatus(/[А-Яа-яЁё]/.test(message) ? message : texts.editorFailed, 'error')
}

async function load() {
  const shown = await whileBusy(async () => {
    setStatus(texts.reading)
    setNotice('')
    const result = await readConfig(page.name)
    if (result.state === 'failed') {
      // The editor keeps what it showed, and can still store it once the program answers.
      setStatus(result.status ? texts.readFailed(result.status, result.detail) : texts.noConnection, 'error')
      return false
    }
    if (result.state === 'missing') {
      loaded({ base: { exists: false, text: keptText('{}'), file: null }, layout: detectLayout(''), bom: '', readOnly: false })
      showContent({ json: {} }, Mode.tree)
      setNotice(texts.missingNotice)
      setStatus(texts.newConfig)
    } else {
      const readOnly = result.problem === 'utf16'
      const base = { exists: true, text: keptText(result.text), file: fileBytes(result.bytes) }
      loaded({ base, layout: detectLayout(result.text), bom: bomOf(result.text), readOnly })
      const shown = afterBom(result.text)
      if (readOnly) {
        showContent({ text: result.text }, Mode.text)
        setNotice(texts.utf16, 'error')
      } else {
        let json
        let parseError = null
        try {
          json = russianParser.parse(shown)
        } catch (error) {
          parseError = error
        }
        if (parseError) {
          showContent({ text: shown }, Mode.text)
          setNotice(texts.notJson(describeParseError(shown, parseError)), 'error')
        } else {
          knownJson.add(page.base.text)
          showContent({ json }, Mode.tree)
          if (!result.utf8) setNotice(texts.notUtf8)
        }
      }
      setStatus(texts.read)
    }
    typing(false)
    return true
  })
  if (shown) refreshMark()
}

// ---- storing ----

// How a save ended: said in the status line, and given back as { message } (a restore that
// stored nothing tells why).
function ended(message, kind = '') {
  setStatus(message, kind)
  return { message }
}

const refuse = (text) => ended(text, 'error')

// Stores the editor's content. `onDisk` is what the file is expected to hold now ({ bytes,
// text }, or null: no file); by default, what the page loaded or last stored. `always`: the
// content goes to the file even when it is the text loaded (a restore: the file may hold
// another writer's text since).
async function save(onDisk, { always = false } = {}) {
  if (page.busy || page.dialogOpen || !page.editor) return
  const untaken = await takeTypedText()
  if (untaken) return untaken
  const request = saveRequest(onDisk, always)
  const before = endBeforeSending(request)
  if (before) return before
  return reportSave(await sendSave(request), request)
}

// What is being typed goes into the text to store. A refusal ({ message }) when it cannot
// now: a read-only text, the editor's own dialog open, a value still being typed.
async function takeTypedText() {
  if (page.readOnly) return refuse(texts.readOnlyRefusal)
  if (editorModalOpen()) return refuse(texts.modalOpen)
  takeTyping()
  await Promise.resolve()
  if (inlineEditActive()) return refuse(texts.editPending)
  saving()
  refreshMark()
  return null
}

// What a save stores (`kept`) and what the file is expected to hold (`expected`; see save).
// `readBack()`: the text the server will give back, where it differs from the kept text
// (worked out once); `unchanged()`: storing would leave the file as the page has it now.
function saveRequest(onDisk, always) {
  const kept = page.text
  const expected = onDisk !== undefined ? onDisk && fileBytes(onDisk.bytes) : page.base.file
  let readBackText
  const readBack = () => (readBackText ??= readBackOf(kept.text))
  const unchanged = () => !always && onDisk === undefined && page.base.exists && readBack() === page.base.text.text
  return { kept, expected, readBack, unchanged }
}

// How a save ends before anything is sent ({ message }), or null when it goes on.
function endBeforeSending({ kept, unchanged }) {
  if (sameText(kept, page.base.text) && unchanged()) return ended(texts.nothingToSave)
  // A text that is not JSON is stored only when the user says so, whatever the mode shows.
  const problem = parseProblem(kept)
  if (problem && !confirm(texts.invalidJsonQuestion(problem))) return refuse(texts.invalidJson(problem))
  return null
}

// Sends the text with the page busy: { unchanged: true }, { refusal }, { conflict } (see
// changeOnDisk), or { stored: the server's answer, after, readBackSame } (see formBody).
function sendSave({ kept, expected, unchanged }) {
  // Everything from here may take a while on a large configuration: say so first.
  return whileBusy(async () => {
    setStatus(texts.saving)
    await nextPaint()
    const { body, stored: after, readBackSame } = await formBody(page.name, kept.raw, kept.eol, yieldToBrowser)
    // A text the server gives back otherwise (a line break of another style, none at the end)
    // may come back as the text already stored.
    if (!readBackSame && unchanged()) return { unchanged: true }
    // The file is read again once the body is ready, so that the store follows the check at
    // once (over the connection the check has just used, which also makes it quicker). The
    // check and the store are still two requests, so another writer could slip in between
    // them: both go to this machine's own server within moments, while the other writers
    // (another tab, the window, a program) act at a person's pace; a conditional store on the
    // server would close the gap but change the store command that other pages rely on.
    const changed = await changeOnDisk(expected)
    if (changed) return changed
    return { stored: await storeConfig(body), after, readBackSame }
  })
}

// The file read again: null when it holds what the save expects, else { refusal } (the
// check got no answer, or a failed one) or { conflict: the file now, or null: it is gone }.
async function changeOnDisk(expected) {
  const check = await checkConfig(page.name, expected)
  if (check === 'same') return null
  // Read whole only now, to show what changed.
  const now = check === 'changed' ? await readConfig(page.name) : { state: 'failed', status: check === 'failed' ? 0 : undefined }
  // No answer at all: the program is not reachable (its web port closed, the program gone).
  if (now.state === 'failed') return { refusal: now.status === undefined ? texts.saveNoConnection : texts.checkFailed }
  const actual = now.state === 'ok' ? now : null
  return holds(actual && actual.bytes, expected) ? null : { conflict: actual }
}

// How the sending ended, said in the status line; a stored text is the file's from now on.
function reportSave(sent, request) {
  if (sent.unchanged) return ended(texts.nothingToSave)
  if (sent.refusal) return refuse(sent.refusal)
  if ('conflict' in sent) return resolveConflict(sent.conflict, request.kept.text)
  if (!sent.stored.ok) return refuse(storeRefusal(sent.stored))
  tookStored(request, sent)
  setNotice('')
  const result = ended(texts.saved(new Date().toLocaleTimeString('ru-RU')), 'ok')
  refreshMark()
  return result
}

// Why the server stored nothing, as the status line says it.
function storeRefusal(stored) {
  if (stored.reason) return texts.saveRefusedBecause(stored.reason)
  return stored.status === 0 ? texts.saveNoConnection : texts.saveRefused[stored.status] || texts.saveFailed(stored.status)
}

// The file holds the text now, as the server gives it back. Edits made while the store was
// on their way stay marked as changes (saved).
function tookStored({ kept, readBack }, { after, readBackSame }) {
  if (readBackSame) {
    saved(kept, after, kept)
    // The body loses its spare room once the outcome is shown: copying 50 MB takes longer
    // than the store over loopback, and the store would wait for it.
    setTimeout(() => baseCompacted(after))
  } else {
    const text = readBack()
    saved(keptText(text), fileBytes(encode(text)), kept)
  }
}

// Why a kept text is not JSON (its error and line), or null when it is. In text mode the
// editor has already checked the text it shows (its check is remembered); the parser runs
// again only to describe an error. In tree and table mode the text may still be one the
// editor could not read (shown as an error in place of the tree), or one typed in text mode.
function parseProblem(kept) {
  if (knownJson.has(kept)) return null
  if (page.mode === Mode.text && !isContentParseError(page.editor.validate())) return null
  const text = afterBom(kept.text)
  try {
    russianParser.parse(text)
  } catch (error) {
    return describeParseError(text, error)
  }
  knownJson.add(kept)
  return null
}

async function resolveConflict(actual, mine) {
  refuse(texts.conflictKept)
  conflict()
  dialog(true)
  const choice = await showConflict({ onDisk: actual?.text ?? '', mine, gone: actual === null })
  dialog(false)
  if (choice === 'overwrite') return save(actual).then(focusEditor)
  if (choice === 'reload' && confirm(texts.conflictReloadConfirm)) return load().then(focusEditor)
  // Going on editing: the editor comes back in place of an open history.
  page.history?.close()
  page.editor.focus()
}

// The keyboard back to the editor once a dialog or a disabled button let it go, unless the
// history stands in the editor's place.
function focusEditor() {
  if (!page.history?.isOpen()) page.editor?.focus()
}

async function openChanges() {
  if (page.busy || page.dialogOpen || !page.editor) return
  takeTyping()
  await Promise.resolve()
  dialog(true)
  await showChanges(page.base.exists ? page.base.text.text : '', page.text.text)
  dialog(false)
}

// ---- history ----

// A text in the editor, in tree mode when it is JSON (text mode asked for, or not JSON: as text).
function showText(text, mode = Mode.tree) {
  text = afterBom(text)
  if (mode !== Mode.text) {
    try {
      return showContent({ json: russianParser.parse(text) }, mode)
    } catch {
      // shown as text below
    }
  }
  showContent({ text }, Mode.text)
}

// Puts a version's text into the editor and stores it by the usual save, conflict check
// included, even when it is the text the page loaded: another writer may have stored since.
// `onDisk` is the file as the history has just read it ({ bytes, text }, or null: no file);
// when it already holds the version, nothing is stored. When nothing was stored
// and no conflict was shown (no connection, a refusal), the editor gets back what it held.
// Otherwise edits the version replaced stay reachable: the editor's undo brings them back,
// and the history lists them until the page is closed.
async function restoreVersion(text, label, onDisk) {
  if (page.busy || page.dialogOpen || !page.editor) return { outcome: 'failed', reason: texts.restoreBusy }
  let json
  try {
    json = russianParser.parse(afterBom(text))
  } catch (error) {
    return { outcome: 'failed', reason: texts.invalidJson(describeParseError(afterBom(text), error)) }
  }
  takeTyping()
  await Promise.resolve()
  const replaced = isDirty() ? page.text.text : null
  const before = restoring(text)
  const version = keptText(text)
  knownJson.add(version)
  putInEditor(version, json, before.text)
  edited(version)
  refreshMark()
  const keepEdited = () => {
    if (replaced !== null) page.history?.keep(replaced)
  }
  const time = () => new Date().toLocaleTimeString('ru-RU')
  // The file already holds the version: nothing to store.
  if (onDisk && sameBytes(onDisk.bytes, encode(readBackOf(text)))) {
    saved(keptText(onDisk.text), fileBytes(onDisk.bytes), version)
    knownJson.add(page.base.text)
    setNotice('')
    setStatus(texts.restoredAlready(label, time()), 'ok')
    refreshMark()
    keepEdited()
    return { outcome: 'restored' }
  }
  // Checked against what the page loaded: a file changed since then is shown first.
  const saveEnd = await save(undefined, { always: true })
  if (!isDirty() && page.base.exists && sameText(page.base.text, keptText(readBackOf(text)))) {
    setStatus(texts.restored(label, time()), 'ok')
    keepEdited()
    return { outcome: 'restored' }
  }
  if (page.conflictShown) {
    keepEdited()
    return { outcome: 'conflict' }
  }
  restoreUndone(before)
  showText(before.text.text, before.mode)
  refreshMark()
  return { outcome: 'failed', reason: saveEnd?.message ?? texts.restoreBusy }
}

// Shows a version in place of the editor's text as one step the editor's undo takes back:
// the tree and the table replace their document by a patch, text mode its text; undo then
// gives back `before`, byte for byte.
function putInEditor(version, json, before) {
  if (!page.readOnly && page.mode !== Mode.text && !isContentParseError(page.editor.validate())) {
    const result = page.editor.patch([{ op: 'replace', path: '', value: json }])
    patched(result, before, version)
    return
  }
  const shown = page.editor.get()
  if (!page.readOnly && page.mode === Mode.text && shown.text !== undefined) {
    textReplaced(shown.text, before)
    page.editor.update({ text: afterBom(version.text) })
    return
  }
  editable()
  showText(version.text)
}

// After the page stored or read the configuration, an open history lists it as it is now.
const refreshHistory = () => page.history?.refresh()

// ---- start ----

function start() {
  started(shownName(location.hash, typeof OFFLINE_CONFIG_NAME === 'string' ? OFFLINE_CONFIG_NAME : ''))
  // Another name put into the address opens that configuration (after the question about
  // unsaved edits, if there are any).
  window.addEventListener('hashchange', () => location.reload())
  if (!page.name) {
    $('heading').textContent = texts.noSelectionHeading
    const empty = document.createElement('div')
    empty.className = 'empty'
    empty.textContent = texts.noSelection
    $('editor').append(empty)
    document.title = texts.noSelectionTitle
    return
  }
  $('heading').textContent = texts.heading(page.name)
  refreshMark()
  $('save').addEventListener('click', () => save().then(refreshHistory))
  $('changes').addEventListener('click', openChanges)
  attached({ history: createHistory({
    name: page.name,
    panel: $('history-panel'),
    editorArea: $('editor'),
    button: $('history'),
    editorText: async () => {
      takeTyping()
      await Promise.resolve()
      return isDirty() ? page.text.text : null
    },
    restore: restoreVersion,
    onClose: () => page.editor?.focus(),
  }) })
  $('reload').addEventListener('click', () => {
    if (page.busy) return
    takeTyping()
    if (isDirty() && !confirm(texts.reloadConfirm)) return
    // The button is disabled while reading: the focus goes back to the editor.
    load().then(() => {
      focusEditor()
      return refreshHistory()
    })
  })
  const box = $('editor')
  for (const type of ['beforeinput', 'paste', 'cut', 'drop']) box.addEventListener(type, markTyping, true)
  box.addEventListener('keydown', (event) => {
    // Keys on the editor's buttons (Tab and Shift+Tab moving through its bar, Enter or Space
    // pressing one) change no text by themselves; a button that does reports its change. So
    // do keys on the tree itself (Tab leaving it, Enter opening a value for typing).
    if (event.target instanceof HTMLButtonElement || event.target.matches?.('[role="tree"]')) return
    if (changesText(event)) markTyping(event)
  }, true)
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && (event.code === 'KeyS' || event.key === 's' || event.key === 'S')) {
      event.preventDefault()
      event.stopPropagation()
      save().then(refreshHistory)
    }
  }, true)
  window.addEventListener('beforeunload', (event) => {
    if (page.pending) takeTyping()
    if (isDirty()) {
      event.preventDefault()
      event.returnValue = ''
    }
  })
  load()
}

// The program appends the script that names the configuration after the page's end.
document.addEventListener('DOMContentLoaded', start)
