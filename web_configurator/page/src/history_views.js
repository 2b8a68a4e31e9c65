// What the history shows of the versions chosen: one read-only, or two compared, with a
// caption and notes on their texts. Texts read from the server are kept for going back and
// forth.
import { mountTexts } from './diff_view.js'
import { element, showNotice } from './dom.js'
import { backupLabel } from './history_list.js'
import { readBackup, readConfig } from './server.js'
import { texts } from './texts.js'

// Backups never change once written, so a few texts are kept for going back and forth:
// up to this many characters in all, and the one shown whatever its size.
const KEPT_CHARS = 32 * 1024 * 1024

const labelOf = (row) =>
  row.kind === 'editor' ? texts.historyEditorRow + ' (' + texts.historyEditorNote + ')'
    : row.kind === 'current' ? texts.historyCurrentRow + ' (' + texts.historyCurrentNote + ')'
      : row.kind === 'kept' ? texts.historyKeptRow + ' (' + row.note + ')'
        : backupLabel(row)

// A version's text, from the history's state or the server (`name`: the configuration's):
// { ok: true, text, size?, utf8?, problem?, missing? } | { ok: false, message, gone? }
async function readVersion(state, name, row) {
  if (row.kind === 'editor') return { ok: true, text: state.editorText ?? '' }
  if (row.kind === 'kept') return { ok: true, text: row.text }
  const result = row.kind === 'current' ? await readConfig(name) : await readBackup(name, row.file)
  if (result.state === 'ok') return { ok: true, text: result.text, bytes: result.bytes, size: result.bytes.length, utf8: result.utf8, problem: result.problem }
  if (result.state === 'missing') {
    return row.kind === 'current' ? { ok: true, text: '', missing: true } : { ok: false, gone: true, message: texts.historyBackupGone }
  }
  return { ok: false, message: result.status ? texts.historyVersionFailed(result.status) : texts.historyVersionNoConnection }
}

// The texts kept, oldest first: key → { reading, chars }. `read(row)` reads a version anew
// (readVersion); a failed read is not kept.
function createTextCache(read) {
  const cache = new Map()

  // The oldest texts but `entry` go while all of them pass KEPT_CHARS.
  function trim(entry) {
    let total = 0
    for (const other of cache.values()) total += other.chars
    for (const [key, other] of cache) {
      if (total <= KEPT_CHARS || other === entry) break
      total -= other.chars
      cache.delete(key)
    }
  }

  function versionText(row) {
    const kept = cache.get(row.key)
    if (kept) {
      cache.delete(row.key)
      cache.set(row.key, kept)
      return kept.reading
    }
    const entry = { reading: read(row), chars: 0 }
    cache.set(row.key, entry)
    entry.reading.then((version) => {
      if (cache.get(row.key) !== entry) return
      // A failed read is tried again next time.
      if (!version.ok) return cache.delete(row.key)
      entry.chars = version.text.length
      trim(entry)
    })
    return entry.reading
  }

  return {
    versionText,
    forget: (key) => cache.delete(key),
    forgetAll: () => cache.clear(),
  }
}

// Where the texts are shown (diff_view.js), or a note in their place.
function createTextPane(body) {
  let unmount = null
  // What the pane holds now: the versions' keys and texts (null: a note, no text).
  let shown = null

  function mount(keys, versions, names) {
    unmount?.()
    body.replaceChildren()
    unmount = mountTexts(body, versions[0].text, versions[1]?.text, names)
    shown = { keys, texts: versions.map((version) => version.text) }
  }

  function clear(text) {
    unmount?.()
    unmount = null
    shown = null
    body.replaceChildren(element('p', { className: 'history-pick', textContent: text }))
  }

  return {
    mount,
    clear,
    // Whether the pane shows the versions of `keys`, and with the texts of `versions`.
    shows: (keys) => shown?.keys === keys,
    showsTexts: (keys, versions) => shown?.keys === keys && versions.every((version, i) => version.text === shown.texts[i]),
  }
}

// The versions chosen, older on the left, as the list reads from the bottom up.
function chosenRows(state) {
  return state.chosen.map((key) => ({ key, index: state.rows.findIndex((row) => row.key === key) }))
    .filter((item) => item.index >= 0).sort((a, b) => b.index - a.index).map((item) => state.rows[item.index])
}

// The file now may have another size than when the list was read: the list shows the size
// just read.
function takeSizes(list, rows, versions) {
  rows.forEach((row, i) => {
    if (row.kind === 'current' && versions[i].ok && row.size !== (versions[i].missing ? null : versions[i].size)) {
      row.size = versions[i].missing ? null : versions[i].size
      list.draw()
    }
  })
}

// What is said over the texts read: { text, kind }.
function notesOn(rows, versions) {
  const notes = versions.map((version, i) =>
    version.problem === 'utf16' ? texts.historyUtf16
      : version.missing ? texts.historyCurrentGone
        : version.utf8 === false && rows[i].kind === 'backup' ? texts.historyNotUtf8 : '').filter(Boolean)
  return { text: notes.join(' '), kind: notes.length && versions.some((v) => v.problem === 'utf16') ? 'error' : '' }
}

// `history`: the panel's parts (history.js).
export function createVersionView(history) {
  const { state } = history
  const { name } = history.options
  const cache = createTextCache((row) => readVersion(state, name, row))
  const caption = element('div', { id: 'history-caption', className: 'history-caption' })
  const message = element('div', { id: 'history-message', className: 'notice', hidden: true })
  const leftLabel = element('span')
  const rightLabel = element('span')
  const labels = element('div', { className: 'diff-labels', hidden: true }, leftLabel, rightLabel)
  const body = element('div', { id: 'history-body', className: 'history-body' })
  const pane = createTextPane(body)

  const say = (text, kind) => showNotice(message, text, kind)

  // The caption and, over two versions compared, their names.
  function showHeading(rows) {
    labels.hidden = rows.length !== 2
    caption.textContent = !rows.length ? '' : rows.length === 1 ? texts.historyOne(labelOf(rows[0])) : texts.historyPair
    if (rows.length === 2) {
      leftLabel.textContent = labelOf(rows[0])
      rightLabel.textContent = labelOf(rows[1])
    }
  }

  // `justListed`: the list and the file were read a moment ago, by refresh().
  async function show(justListed = false) {
    history.list.cancelShow()
    const round = ++state.showRound
    const rows = chosenRows(state)
    history.actions.updateRestore()
    showHeading(rows)
    if (!rows.length) {
      say('')
      return pane.clear(texts.historyPick)
    }
    // The same versions again (the list read anew after a save) stay as they are, scrolled
    // where the user left them, unless their text changed.
    const keys = rows.map((row) => row.key).join('\n')
    if (!pane.shows(keys)) pane.clear(texts.historyReading)
    // The file as it is now, not as it was when the list was read: another writer may have
    // stored since.
    if (!justListed && rows.some((row) => row.kind === 'current')) cache.forget('current')
    const versions = await Promise.all(rows.map(cache.versionText))
    if (round !== state.showRound || !state.open) return
    const failed = versions.find((version) => !version.ok)
    if (failed) {
      pane.clear('')
      if (failed.gone) await history.actions.refresh()
      return say(failed.message, 'error')
    }
    takeSizes(history.list, rows, versions)
    const notes = notesOn(rows, versions)
    say(notes.text, notes.kind)
    if (!pane.showsTexts(keys, versions)) pane.mount(keys, versions, rows.map(labelOf))
  }

  return {
    caption,
    message,
    labels,
    body,
    say,
    show,
    clear: pane.clear,
    versionText: cache.versionText,
    forget: cache.forget,
    forgetAll: cache.forgetAll,
  }
}
