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

// `history`: the panel's parts (history.js).
export function createVersionView(history) {
  const { state } = history
  const { name } = history.options
  const cache = new Map()
  let unmount = null
  const caption = element('div', { id: 'history-caption', className: 'history-caption' })
  const message = element('div', { id: 'history-message', className: 'notice', hidden: true })
  const leftLabel = element('span')
  const rightLabel = element('span')
  const labels = element('div', { className: 'diff-labels', hidden: true }, leftLabel, rightLabel)
  const body = element('div', { id: 'history-body', className: 'history-body' })

  const say = (text, kind) => showNotice(message, text, kind)

  const labelOf = (row) =>
    row.kind === 'editor' ? texts.historyEditorRow + ' (' + texts.historyEditorNote + ')'
      : row.kind === 'current' ? texts.historyCurrentRow + ' (' + texts.historyCurrentNote + ')'
        : row.kind === 'kept' ? texts.historyKeptRow + ' (' + row.note + ')'
          : backupLabel(row)

  // { ok: true, text, size?, utf8?, problem?, missing? } | { ok: false, message, gone? }
  async function readVersion(row) {
    if (row.kind === 'editor') return { ok: true, text: state.editorText ?? '' }
    if (row.kind === 'kept') return { ok: true, text: row.text }
    const result = row.kind === 'current' ? await readConfig(name) : await readBackup(name, row.file)
    if (result.state === 'ok') return { ok: true, text: result.text, bytes: result.bytes, size: result.bytes.length, utf8: result.utf8, problem: result.problem }
    if (result.state === 'missing') {
      return row.kind === 'current' ? { ok: true, text: '', missing: true } : { ok: false, gone: true, message: texts.historyBackupGone }
    }
    return { ok: false, message: result.status ? texts.historyVersionFailed(result.status) : texts.historyVersionNoConnection }
  }

  // The texts kept, oldest first: key → { reading, chars }.
  function versionText(row) {
    const kept = cache.get(row.key)
    if (kept) {
      cache.delete(row.key)
      cache.set(row.key, kept)
      return kept.reading
    }
    const entry = { reading: readVersion(row), chars: 0 }
    cache.set(row.key, entry)
    entry.reading.then((version) => {
      if (cache.get(row.key) !== entry) return
      // A failed read is tried again next time.
      if (!version.ok) return cache.delete(row.key)
      entry.chars = version.text.length
      let total = 0
      for (const other of cache.values()) total += other.chars
      for (const [key, other] of cache) {
        if (total <= KEPT_CHARS || other === entry) break
        total -= other.chars
        cache.delete(key)
      }
    })
    return entry.reading
  }

  // What the view holds now: the versions' keys and texts (null: a note, no text).
  let shown = null

  function mount(keys, versions, names) {
    unmount?.()
    body.replaceChildren()
    unmount = mountTexts(body, versions[0].text, versions[1]?.text, names)
    shown = { keys, texts: versions.map((version) => version.text) }
  }

  function clearView(text) {
    unmount?.()
    unmount = null
    shown = null
    body.replaceChildren(element('p', { className: 'history-pick', textContent: text }))
  }

  // `justListed`: the list and the file were read a moment ago, by refresh().
  async function show(justListed = false) {
    history.list.cancelShow()
    const round = ++state.showRound
    // Older versions on the left, as the list reads from the bottom up.
    const rows = state.chosen.map((key) => ({ key, index: state.rows.findIndex((row) => row.key === key) }))
      .filter((item) => item.index >= 0).sort((a, b) => b.index - a.index).map((item) => state.rows[item.index])
    history.actions.updateRestore()
    labels.hidden = rows.length !== 2
    if (!rows.length) {
      caption.textContent = ''
      say('')
      return clearView(texts.historyPick)
    }
    caption.textContent = rows.length === 1 ? texts.historyOne(labelOf(rows[0])) : texts.historyPair
    if (rows.length === 2) {
      leftLabel.textContent = labelOf(rows[0])
      rightLabel.textContent = labelOf(rows[1])
    }
    // The same versions again (the list read anew after a save) stay as they are, scrolled
    // where the user left them, unless their text changed.
    const keys = rows.map((row) => row.key).join('\n')
    if (shown?.keys !== keys) clearView(texts.historyReading)
    // The file as it is now, not as it was when the list was read: another writer may have
    // stored since.
    if (!justListed && rows.some((row) => row.kind === 'current')) cache.delete('current')
    const versions = await Promise.all(rows.map(versionText))
    if (round !== state.showRound || !state.open) return
    const failed = versions.find((version) => !version.ok)
    if (failed) {
      clearView('')
      if (failed.gone) await history.actions.refresh()
      return say(failed.message, 'error')
    }
    // The file now may have another size than when the list was read.
    rows.forEach((row, i) => {
      if (row.kind === 'current' && versions[i].ok && row.size !== (versions[i].missing ? null : versions[i].size)) {
        row.size = versions[i].missing ? null : versions[i].size
        history.list.draw()
      }
    })
    const notes = versions.map((version, i) =>
      version.problem === 'utf16' ? texts.historyUtf16
        : version.missing ? texts.historyCurrentGone
          : version.utf8 === false && rows[i].kind === 'backup' ? texts.historyNotUtf8 : '').filter(Boolean)
    say(notes.join(' '), notes.length && versions.some((v) => v.problem === 'utf16') ? 'error' : '')
    if (shown?.keys !== keys || versions.some((version, i) => version.text !== shown.texts[i])) mount(keys, versions, rows.map(labelOf))
  }

  return {
    caption,
    message,
    labels,
    body,
    say,
    show,
    clear: clearView,
    versionText,
    forget: (key) => cache.delete(key),
    forgetAll: () => cache.clear(),
  }
}
