// The page's state and the steps that change it. Every module reads `page` directly; only the
// functions below write it, each named for what happened to the page.
import { Mode } from 'vanilla-jsoneditor'
import { detectLayout, keptText, sameText } from './form.js'
import { compacted } from './server.js'

const BOM = '\uFEFF'
export const bomOf = (text) => (text.startsWith(BOM) ? BOM : '')

export const page = {
  name: '',
  editor: null,
  mode: Mode.tree,
  // What the page last loaded or stored: the file as the server gives it back, as text
  // (form.js, keptText) and as the bytes it holds (server.js, fileBytes; null: no file).
  base: { exists: false, text: keptText('{}'), file: null },
  // The configuration as it will be stored (keptText): the base text with the user's edits.
  text: keptText('{}'),
  layout: detectLayout(''),
  // A UTF-8 byte-order mark that starts the text ('' or '\uFEFF'): it stays in the file, while
  // the editor and the parser see the text after it.
  bom: '',
  // Typed but not yet reported by the editor (text mode, or a value being edited in tree mode).
  pending: false,
  readOnly: false,
  busy: false,
  dialogOpen: false,
  // Patch lists seen in change events → the text after them, so undo and redo give back
  // exactly the bytes they had.
  afterPatch: new WeakMap(),
  // The text mode's text before a version was restored over it, and the kept text it stood for.
  undone: null,
  statusKind: '',
  // Set when a save met a change on disk and showed it.
  conflictShown: false,
  history: null,
}

// ---- the page's parts ----

export function started(name) {
  page.name = name
}

// The configuration a page shows: the one its address names after "#"
// (http://localhost:8080/#Склад, the name percent-encoded or not), else the one selected in
// the program's window.
export function shownName(hash, selected) {
  const named = hash.startsWith('#') ? hash.slice(1) : hash
  if (!named) return selected
  try {
    return decodeURIComponent(named)
  } catch {
    // A "%" that starts no escape stands for itself.
    return named
  }
}

// The editor, once made, and the history panel.
export function attached(parts) {
  if (parts.editor !== undefined) page.editor = parts.editor
  if (parts.history !== undefined) page.history = parts.history
}

export function modeShown(mode) {
  page.mode = mode
}

export function statusShown(kind) {
  page.statusKind = kind
}

export function busy(on) {
  page.busy = on
}

export function dialog(open) {
  page.dialogOpen = open
}

// ---- the configuration ----

// The file as read (`base`; base.exists false: no file). The text is the file's, the
// editor's undo starts afresh, and what is typed from now on is new.
export function loaded({ base, layout, bom, readOnly }) {
  page.readOnly = readOnly
  page.afterPatch = new WeakMap()
  page.undone = null
  page.base = base
  page.text = base.text
  page.layout = layout
  page.bom = bom
}

// The user typed (true), or the editor has reported what was typed (false).
export function typing(pending) {
  page.pending = pending
}

// The editor's content changed: `text` is the configuration now; `bom` goes with a text the
// page built whole.
export function edited(text, bom = page.bom) {
  page.text = text
  page.bom = bom
}

// A patch the editor applied, with the texts before and after it for its undo and redo.
export function patched(patch, before, after) {
  page.afterPatch.set(patch.undo, before)
  page.afterPatch.set(patch.redo, after)
}

// A save starts: what was typed is in the text.
export function saving() {
  page.pending = false
}

// The file holds `text` and `file` now (see loaded), stored from `kept` or found holding it:
// the configuration is the file's text, unless it was edited since.
export function saved(text, file, kept) {
  page.base = { exists: true, text, file }
  if (sameText(page.text, kept)) page.text = page.base.text
}

// The store body kept for the file loses its spare room, unless another base replaced it.
export function baseCompacted(stored) {
  if (page.base.file === stored) page.base.file = compacted(stored)
}

export function conflict() {
  page.conflictShown = true
}

// ---- putting a version back ----

// What a restore changes and gives back when nothing was stored.
const RESTORED = ['text', 'layout', 'bom', 'mode', 'readOnly']

// A version's text goes into the editor: its layout and byte-order mark are the page's now.
// Returns what the page was before, for restoreUndone.
export function restoring(text) {
  const before = Object.fromEntries(RESTORED.map((key) => [key, page[key]]))
  page.layout = detectLayout(text)
  page.bom = bomOf(text)
  page.pending = false
  page.conflictShown = false
  return before
}

// The version was shown as a new text in text mode: undo over it gives back `before`.
export function textReplaced(editorText, before) {
  page.undone = { editorText, text: before }
}

// A version shown as a new text can be edited, whatever the text before could.
export function editable() {
  page.readOnly = false
}

// Nothing was stored: the page is again what `restoring` found.
export function restoreUndone(before) {
  Object.assign(page, before)
}
