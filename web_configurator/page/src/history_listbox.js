// The history's list of versions: a listbox with a cursor and up to two versions chosen, by
// mouse or keyboard. It draws only the rows in view, so ten thousand backups open as quickly
// as ten.
import { element } from './dom.js'
import { exactSize, formatSize, formatTime, scrollToShow, toggleChoice, visibleRange } from './history_list.js'
import { texts } from './texts.js'

const ROW_HEIGHT = 32
// Keyboard moves come in bursts (a held arrow key): a version is read once the cursor rests.
const SHOW_DELAY = 120

// `history`: the panel's parts (history.js); the list reads and sets the rows, the cursor
// and the versions chosen in its state, and has the view show what is chosen.
export function createVersionList(history) {
  const { state } = history
  let showTimer = 0
  let drawQueued = false
  const spacer = element('div', { className: 'history-spacer' })
  spacer.setAttribute('role', 'presentation')
  const list = element('div', { id: 'history-list', className: 'history-list', tabIndex: 0 }, spacer)
  list.setAttribute('role', 'listbox')
  list.setAttribute('aria-multiselectable', 'true')
  list.setAttribute('aria-label', texts.historyListLabel)
  const show = () => history.view.show()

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

  return {
    element: list,
    draw,
    rowOf: (key) => state.rows.find((row) => row.key === key),
    focus: () => list.focus(),
    scrollToTop() {
      list.scrollTop = 0
    },
    cancelShow: () => clearTimeout(showTimer),
    clear: () => spacer.replaceChildren(),
  }
}
