// The history panel: the configuration's versions (the editor's unsaved text, the file now,
// every backup), one of them shown read-only or two compared, and a backup put back through
// the page's own save. It takes the editor's place while it is open; the page's bar stays.
// The list draws only the rows in view, so ten thousand backups open as quickly as ten.
import { mountTexts } from './diff_view.js'
import { element, showNotice } from './dom.js'
import { backupLabel, backupRows, exactSize, formatSize, formatTime, groupDigits, scrollToShow, toggleChoice, visibleRange } from './history_list.js'
import { readBackup, readConfig, readHistory } from './server.js'
import { texts } from './texts.js'

const ROW_HEIGHT = 32
// Keyboard moves come in bursts (a held arrow key): a version is read once the cursor rests.
const SHOW_DELAY = 120
// Backups never change once written, so a few texts are kept for going back and forth:
// up to this many characters in all, and the one shown whatever its size.
const KEPT_CHARS = 32 * 1024 * 1024

// options: {
//   name,                          the configuration's name
//   panel, editorArea, button,     the panel's element, the editor's, the bar's «История»
//   editorText: async () => text | null,   the editor's text when it differs from the file
//   restore: async (text, label) => { outcome: 'restored' | 'conflict' | 'failed', reason },
//   onClose: () => void,
// }
export function createHistory(options) {
  const { name, panel, editorArea, button } = options
  const state = {
    open: false,
    rows: [],
    backupsOn: false,
    listed: false,
    cursor: 0,
    chosen: [],
    editorText: null,
    // Edits a restore replaced: { key, text, time }, newest first, kept until the page closes.
    kept: [],
    working: false,
    listRound: 0,
    showRound: 0,
  }
  const cache = new Map()
  let unmount = null
  let showTimer = 0
  let drawQueued = false

  // ---- the panel's elements ----
  const title = element('h2', { id: 'history-title', textContent: texts.historyTitle })
  const refreshButton = element('button', { type: 'button', id: 'history-refresh', textContent: texts.historyRefresh })
  const count = element('div', { className: 'history-count', id: 'history-count' })
  const spacer = element('div', { className: 'history-spacer' })
  spacer.setAttribute('role', 'presentation')
  const list = element('div', { id: 'history-list', className: 'history-list', tabIndex: 0 }, spacer)
  list.setAttribute('role', 'listbox')
  list.setAttribute('aria-multiselectable', 'true')
  list.setAttribute('aria-label', texts.historyListLabel)
  const hint = element('p', { className: 'history-hint', textContent: texts.historyHint })
  const caption = element('div', { id: 'history-caption', className: 'history-caption' })
  const restoreButton = element('button', { type: 'button', id: 'history-restore', className: 'primary', textContent: texts.restore, disabled: true })
  const closeButton = element('button', { type: 'button', id: 'history-close', textContent: texts.historyClose })
  const message = element('div', { id: 'history-message', className: 'notice', hidden: true })
  const leftLabel = element('span')
  const rightLabel = element('span')
  const labels = element('div', { className: 'diff-labels', hidden: true }, leftLabel, rightLabel)
  const body = element('div', { id: 'history-body', className: 'history-body' })
  panel.setAttribute('aria-labelledby', 'history-title')
  panel.append(
    element('div', { className: 'history-side' },
      element('div', { className: 'history-head' }, title, refreshButton), count, list, hint),
    element('div', { className: 'history-view' },
      element('div', { className: 'history-view-head' }, caption, restoreButton, closeButton),
      message, labels, body))

  const say = (text, kind) => showNotice(message, text, kind)

  // ---- versions and their texts ----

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

  const rowOf = (key) => state.rows.find((row) => row.key === key)
  const currentRow = () => rowOf('current')

  // ---- the list ----

  function rowElement(row, index) {
    const chosen = state.chosen.includes(row.key)
    // A drawn box, not a check box: the row is the option, and says whether it is chosen.
    const box = element('span', { className: 'history-check' })
    box.setAttribute('aria-hidden', 'true')
    const node = element('div', { id: 'history-row-' + index, className: 'history-row ' + row.kind }, box)
    node.setAttribute('role', 'option')
    node.setAttribute('aria-selected', String(chosen))
    node.setAttribute('aria-setsize', String(state.rows.length))
    node.setAttribute('aria-posinset', String(index + 1))
    node.dataset.index = String(index)
    node.style.top = index * ROW_HEIGHT + 'px'
    if (chosen) node.classList.add('chosen')
    if (index === state.cursor) node.classList.add('cursor')
    if (row.kind === 'backup') {
      const when = element('span', { className: 'history-when', textContent: formatTime(row.time) })
      node.append(when)
      if (row.sharedSecond) node.append(element('span', { className: 'history-seq', textContent: '№ ' + row.seq, title: texts.historySameSecond(row.seq) }))
    } else {
      const names = { editor: texts.historyEditorRow, current: texts.historyCurrentRow, kept: texts.historyKeptRow }
      node.append(element('span', { className: 'history-when', textContent: names[row.kind] }),
        element('span', { className: 'history-note', textContent: row.note }))
    }
    node.append(element('span', { className: 'history-size', textContent: formatSize(row.size), title: exactSize(row.size) }))
    return node
  }

  function draw() {
    drawQueued = false
    spacer.style.height = state.rows.length * ROW_HEIGHT + 'px'
    const { first, end } = visibleRange(list.scrollTop, list.clientHeight, ROW_HEIGHT, state.rows.length)
    const nodes = []
    for (let i = first; i < end; i++) nodes.push(rowElement(state.rows[i], i))
    spacer.replaceChildren(...nodes)
    if (state.rows.length) list.setAttribute('aria-activedescendant', 'history-row-' + state.cursor)
    else list.removeAttribute('aria-activedescendant')
  }

  function queueDraw() {
    if (drawQueued) return
    drawQueued = true
    requestAnimationFrame(draw)
  }

  function moveCursor(index) {
    state.cursor = Math.max(0, Math.min(state.rows.length - 1, index))
    list.scrollTop = scrollToShow(state.cursor, list.scrollTop, list.clientHeight, ROW_HEIGHT)
  }

  function choose(chosen, { soon = false } = {}) {
    state.chosen = chosen
    draw()
    clearTimeout(showTimer)
    if (soon) showTimer = setTimeout(show, SHOW_DELAY)
    else show()
  }

  list.addEventListener('scroll', queueDraw)
  list.addEventListener('mousedown', (event) => {
    // Keeps the focus (and the keyboard) on the list, not on the clicked row.
    if (event.target.closest('.history-row')) event.preventDefault()
    list.focus()
  })
  list.addEventListener('click', (event) => {
    const node = event.target.closest('.history-row')
    if (!node) return
    const index = Number(node.dataset.index)
    const row = state.rows[index]
    if (!row) return
    state.cursor = index
    const adding = event.ctrlKey || event.metaKey || event.shiftKey || !!event.target.closest('.history-check')
    choose(adding ? toggleChoice(state.chosen, row.key) : [row.key])
  })
  list.addEventListener('keydown', (event) => {
    if (!state.rows.length) return
    const page = Math.max(1, Math.floor(list.clientHeight / ROW_HEIGHT) - 1)
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -Infinity, End: Infinity }
    if (event.key in moves) {
      event.preventDefault()
      const step = moves[event.key]
      moveCursor(step === Infinity ? state.rows.length - 1 : step === -Infinity ? 0 : state.cursor + step)
      // Ctrl moves the cursor alone, so that a second version can be picked with the keyboard.
      if (event.ctrlKey || event.metaKey) draw()
      else choose([state.rows[state.cursor].key], { soon: true })
    } else if (event.key === ' ' || event.key === 'Enter') {
      event.preventDefault()
      const key = state.rows[state.cursor].key
      choose(event.key === ' ' || event.ctrlKey ? toggleChoice(state.chosen, key) : [key])
    }
  })

  // ---- what is shown ----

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

  function updateRestore() {
    const backups = state.chosen.map(rowOf).filter((row) => row?.kind === 'backup')
    restoreButton.disabled = state.working || backups.length !== 1
    restoreButton.title = backups.length === 1 ? '' : texts.restorePickOne
  }

  // `justListed`: the list and the file were read a moment ago, by refresh().
  async function show(justListed = false) {
    clearTimeout(showTimer)
    const round = ++state.showRound
    // Older versions on the left, as the list reads from the bottom up.
    const rows = state.chosen.map((key) => ({ key, index: state.rows.findIndex((row) => row.key === key) }))
      .filter((item) => item.index >= 0).sort((a, b) => b.index - a.index).map((item) => state.rows[item.index])
    updateRestore()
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
      if (failed.gone) await refresh()
      return say(failed.message, 'error')
    }
    // The file now may have another size than when the list was read.
    rows.forEach((row, i) => {
      if (row.kind === 'current' && versions[i].ok && row.size !== (versions[i].missing ? null : versions[i].size)) {
        row.size = versions[i].missing ? null : versions[i].size
        draw()
      }
    })
    const notes = versions.map((version, i) =>
      version.problem === 'utf16' ? texts.historyUtf16
        : version.missing ? texts.historyCurrentGone
          : version.utf8 === false && rows[i].kind === 'backup' ? texts.historyNotUtf8 : '').filter(Boolean)
    say(notes.join(' '), notes.length && versions.some((v) => v.problem === 'utf16') ? 'error' : '')
    if (shown?.keys !== keys || versions.some((version, i) => version.text !== shown.texts[i])) mount(keys, versions, rows.map(labelOf))
  }

  // ---- reading the list ----

  async function refresh() {
    if (!state.open) return
    const round = ++state.listRound
    state.editorText = await options.editorText()
    cache.delete('current')
    cache.delete('editor')
    count.textContent = texts.historyReadingList
    refreshButton.disabled = true
    const special = { kind: 'current', key: 'current', size: null, note: texts.historyCurrentNote }
    const [listing, current] = await Promise.all([readHistory(name), versionText(special)])
    if (round !== state.listRound || !state.open) return
    refreshButton.disabled = false
    if (current.ok) {
      special.size = current.missing ? null : current.size
      if (current.missing) special.note = texts.historyCurrentMissing
    }
    const rows = [special]
    if (state.editorText !== null) rows.unshift({ kind: 'editor', key: 'editor', size: null, note: texts.historyEditorNote })
    for (const kept of state.kept) rows.push({ kind: 'kept', key: kept.key, size: null, note: kept.time, text: kept.text })
    const cursorKey = state.rows[state.cursor]?.key
    state.listed = listing.state === 'ok'
    if (state.listed) {
      state.backupsOn = listing.backupsOn
      const backups = backupRows(listing.entries)
      rows.push(...backups)
      count.textContent = !backups.length ? texts.historyNoBackups(listing.backupsOn)
        : texts.historyCount(groupDigits(backups.length)) + (listing.backupsOn ? '' : '. ' + texts.historyBackupsOff)
    } else {
      count.textContent = ''
    }
    state.rows = rows
    const at = rows.findIndex((row) => row.key === cursorKey)
    state.cursor = at >= 0 ? at : Math.min(state.cursor, rows.length - 1)
    state.chosen = state.chosen.filter((key) => rows.some((row) => row.key === key))
    draw()
    await show(true)
    if (!state.listed) say(listing.status ? texts.historyListFailed(listing.status) : texts.historyNoConnection, 'error')
  }

  // ---- putting a version back ----

  async function restore() {
    const row = state.chosen.map(rowOf).find((r) => r?.kind === 'backup')
    if (!row || state.working) return
    state.working = true
    updateRestore()
    try {
      const version = await versionText(row)
      if (!version.ok) {
        if (version.gone) await refresh()
        return say(version.message, 'error')
      }
      if (version.problem === 'utf16') return say(texts.historyUtf16, 'error')
      // The list again: whether backups are made now, the file as it is now, and whether this
      // backup is still there.
      await refresh()
      if (!state.listed) return
      if (!rowOf(row.key)) return say(texts.historyBackupGone, 'error')
      const current = await versionText(currentRow())
      if (!current.ok) return say(current.message, 'error')
      const dirty = state.editorText !== null
      if (!dirty && !current.missing && current.text === version.text) return say(texts.restoreSame)
      const label = backupLabel(row)
      if (!confirm(texts.restoreQuestion({ label, name, fileExists: !current.missing, backupsOn: state.backupsOn, dirty }))) return
      const result = await options.restore(version.text, label, current.missing ? null : { bytes: current.bytes, text: current.text })
      if (result.outcome === 'failed') return say(texts.restoreNotDone(result.reason), 'error')
      // Done: the editor comes back with the version, and takes the keyboard. (After a
      // conflict the user chose to go on editing, the page has closed the panel already.)
      if (result.outcome === 'restored') return close()
      await refresh()
    } finally {
      state.working = false
      updateRestore()
      // The button pressed was disabled meanwhile, which left the keyboard with nothing.
      if (state.open && !panel.contains(document.activeElement)) list.focus()
    }
  }

  // ---- opening and closing ----

  function inView(open) {
    panel.hidden = !open
    editorArea.hidden = open
    button.setAttribute('aria-pressed', String(open))
  }

  async function open() {
    if (state.open) return
    state.open = true
    state.chosen = []
    state.cursor = 0
    state.rows = []
    list.scrollTop = 0
    say('')
    clearView(texts.historyPick)
    inView(true)
    list.focus()
    await refresh()
  }

  function close() {
    if (!state.open) return
    state.open = false
    state.listRound++
    state.showRound++
    clearTimeout(showTimer)
    clearView('')
    spacer.replaceChildren()
    cache.clear()
    inView(false)
    options.onClose()
  }

  refreshButton.addEventListener('click', () => refresh())
  restoreButton.addEventListener('click', restore)
  closeButton.addEventListener('click', close)
  button.addEventListener('click', () => (state.open ? close() : open()))
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !state.open || document.querySelector('dialog[open]')) return
    event.preventDefault()
    close()
  })

  return {
    open,
    close,
    isOpen: () => state.open,
    // Edits that a restore replaced: listed until the page is closed.
    keep(text) {
      state.kept.unshift({ key: 'kept:' + state.kept.length, text, time: texts.historyKeptNote(new Date().toLocaleTimeString('ru-RU')) })
    },
    // After the page stored or read the configuration: the list as it is now.
    refresh: () => (state.open ? refresh() : Promise.resolve()),
  }
}
