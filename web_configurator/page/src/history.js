// The history panel: the configuration's versions (the editor's unsaved text, the file now,
// every backup), one of them shown read-only or two compared, and a backup put back through
// the page's own save. It takes the editor's place while it is open; the page's bar stays.
// Its parts: the list of versions (history_listbox.js), what is shown of them
// (history_views.js), and what is done to them (history_actions.js).
import { element } from './dom.js'
import { createHistoryActions } from './history_actions.js'
import { createVersionList } from './history_listbox.js'
import { createVersionView } from './history_views.js'
import { texts } from './texts.js'

// options: {
//   name,                          the configuration's name
//   panel, editorArea, button,     the panel's element, the editor's, the bar's «История»
//   editorText: async () => text | null,   the editor's text when it differs from the file
//   restore: async (text, label) => { outcome: 'restored' | 'conflict' | 'failed', reason },
//   onClose: () => void,
// }
export function createHistory(options) {
  const { panel, editorArea, button } = options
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
  // The parts reach each other through `history` once all of them are made.
  const history = { options, state, close }
  history.list = createVersionList(history)
  history.view = createVersionView(history)
  history.actions = createHistoryActions(history)
  const { list, view, actions } = history

  // ---- the panel's elements ----
  const title = element('h2', { id: 'history-title', textContent: texts.historyTitle })
  const hint = element('p', { className: 'history-hint', textContent: texts.historyHint })
  const closeButton = element('button', { type: 'button', id: 'history-close', textContent: texts.historyClose })
  panel.setAttribute('aria-labelledby', 'history-title')
  panel.append(
    element('div', { className: 'history-side' },
      element('div', { className: 'history-head' }, title, actions.refreshButton), actions.count, list.element, hint),
    element('div', { className: 'history-view' },
      element('div', { className: 'history-view-head' }, view.caption, actions.restoreButton, closeButton),
      view.message, view.labels, view.body))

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
    list.scrollToTop()
    view.say('')
    view.clear(texts.historyPick)
    inView(true)
    list.focus()
    await actions.refresh()
  }

  function close() {
    if (!state.open) return
    state.open = false
    state.listRound++
    state.showRound++
    list.cancelShow()
    view.clear('')
    list.clear()
    view.forgetAll()
    inView(false)
    options.onClose()
  }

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
    refresh: () => (state.open ? actions.refresh() : Promise.resolve()),
  }
}
