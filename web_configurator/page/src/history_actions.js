// What the history does to the versions: reads their list anew, and puts a backup back
// through the page's own save.
import { element } from './dom.js'
import { backupLabel, backupRows, groupDigits } from './history_list.js'
import { readHistory } from './server.js'
import { texts } from './texts.js'

// `history`: the panel's parts (history.js).
export function createHistoryActions(history) {
  // The list and the view are made before the actions.
  const { state, options, list, view } = history
  const { name } = options
  const refreshButton = element('button', { type: 'button', id: 'history-refresh', textContent: texts.historyRefresh })
  const count = element('div', { className: 'history-count', id: 'history-count' })
  const restoreButton = element('button', { type: 'button', id: 'history-restore', className: 'primary', textContent: texts.restore, disabled: true })

  function updateRestore() {
    const backups = state.chosen.map(list.rowOf).filter((row) => row?.kind === 'backup')
    restoreButton.disabled = state.working || backups.length !== 1
    restoreButton.title = backups.length === 1 ? '' : texts.restorePickOne
  }

  // ---- reading the list ----

  async function refresh() {
    if (!state.open) return
    const round = ++state.listRound
    state.editorText = await options.editorText()
    view.forget('current')
    view.forget('editor')
    count.textContent = texts.historyReadingList
    refreshButton.disabled = true
    const special = { kind: 'current', key: 'current', size: null, note: texts.historyCurrentNote }
    const [listing, current] = await Promise.all([readHistory(name), view.versionText(special)])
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
    list.draw()
    await view.show(true)
    if (!state.listed) view.say(listing.status ? texts.historyListFailed(listing.status) : texts.historyNoConnection, 'error')
  }

  // ---- putting a version back ----

  async function restore() {
    const row = state.chosen.map(list.rowOf).find((r) => r?.kind === 'backup')
    if (!row || state.working) return
    state.working = true
    updateRestore()
    try {
      const version = await view.versionText(row)
      if (!version.ok) {
        if (version.gone) await refresh()
        return view.say(version.message, 'error')
      }
      if (version.problem === 'utf16') return view.say(texts.historyUtf16, 'error')
      // The list again: whether backups are made now, the file as it is now, and whether this
      // backup is still there.
      await refresh()
      if (!state.listed) return
      if (!list.rowOf(row.key)) return view.say(texts.historyBackupGone, 'error')
      const current = await view.versionText(list.rowOf('current'))
      if (!current.ok) return view.say(current.message, 'error')
      const dirty = state.editorText !== null
      if (!dirty && !current.missing && current.text === version.text) return view.say(texts.restoreSame)
      const label = backupLabel(row)
      if (!confirm(texts.restoreQuestion({ label, name, fileExists: !current.missing, backupsOn: state.backupsOn, dirty }))) return
      const result = await options.restore(version.text, label, current.missing ? null : { bytes: current.bytes, text: current.text })
      if (result.outcome === 'failed') return view.say(texts.restoreNotDone(result.reason), 'error')
      // Done: the editor comes back with the version, and takes the keyboard. (After a
      // conflict the user chose to go on editing, the page has closed the panel already.)
      if (result.outcome === 'restored') return history.close()
      await refresh()
    } finally {
      state.working = false
      updateRestore()
      // The button pressed was disabled meanwhile, which left the keyboard with nothing.
      if (state.open && !options.panel.contains(document.activeElement)) list.focus()
    }
  }

  refreshButton.addEventListener('click', () => refresh())
  restoreButton.addEventListener('click', restore)

  return { refreshButton, count, restoreButton, updateRestore, refresh }
}
