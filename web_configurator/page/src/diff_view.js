// The changes view and the conflict view: two texts side by side with their differences,
// line numbers and long unchanged stretches folded away.
import { MergeView } from '@codemirror/merge'
import { EditorState } from '@codemirror/state'
import { EditorView, lineNumbers } from '@codemirror/view'
import { element } from './dom.js'
import { texts } from './texts.js'

const readOnly = [
  lineNumbers(),
  EditorState.readOnly.of(true),
  EditorView.editable.of(false),
  EditorView.lineWrapping,
  EditorState.phrases.of({ '$ unchanged lines': texts.unchangedLines }),
]

// The extensions of a read-only text named `name` for assistive technology.
const readOnlyNamed = (name) => [...readOnly, EditorView.contentAttributes.of({ 'aria-label': name })]

// Shows `left` read-only in `parent`, or, with `right` given, the two side by side with
// their differences (a note when there are none); `names` are what each text is called.
// Returns what takes it away again.
export function mountTexts(parent, left, right, names) {
  if (right === undefined) {
    const view = new EditorView({ doc: left, extensions: readOnlyNamed(names[0]), parent })
    return () => view.destroy()
  }
  if (left === right) {
    const note = element('p', { className: 'diff-same', textContent: texts.noDifferences })
    parent.append(note)
    return () => note.remove()
  }
  const view = new MergeView({
    a: { doc: left, extensions: readOnlyNamed(names[0]) },
    b: { doc: right, extensions: readOnlyNamed(names[1]) },
    parent,
    gutter: true,
    highlightChanges: true,
    collapseUnchanged: { margin: 3, minSize: 6 },
    diffConfig: { scanLimit: 2000, timeout: 2000 },
  })
  return () => view.destroy()
}

// A modal dialog with a title, an explanation, the two texts and buttons. Resolves with the
// value of the button pressed, or `cancel` when the dialog is closed with Escape.
function openDialog({ id, title, explanation, left, right, leftLabel, rightLabel, buttons, cancel }) {
  return new Promise((resolve) => {
    const dialog = element('dialog', { id, className: 'diff-dialog' })
    dialog.setAttribute('aria-labelledby', id + '-title')
    const body = element('div', { className: 'diff-body' })
    const labels = element('div', { className: 'diff-labels' },
      element('span', { textContent: leftLabel }), element('span', { textContent: rightLabel }))
    const bar = element('div', { className: 'diff-buttons' })
    dialog.append(
      element('h2', { id: id + '-title', textContent: title }),
      ...(explanation ? [element('p', { className: 'diff-explanation', textContent: explanation })] : []),
      labels, body, bar)
    let unmount = null
    const close = (value) => {
      unmount?.()
      dialog.close()
      dialog.remove()
      resolve(value)
    }
    for (const button of buttons) {
      const node = element('button', { type: 'button', textContent: button.label, className: button.primary ? 'primary' : '' })
      node.dataset.choice = button.value
      node.addEventListener('click', () => close(button.value))
      bar.append(node)
    }
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault()
      close(cancel)
    })
    document.body.append(dialog)
    dialog.showModal()
    unmount = mountTexts(body, left, right, [leftLabel, rightLabel])
    bar.querySelector('button')?.focus()
  })
}

// The user's changes against the text loaded (or last stored).
export function showChanges(loaded, current) {
  return openDialog({
    id: 'changes-dialog',
    title: texts.changesTitle,
    left: loaded,
    right: current,
    leftLabel: texts.changesLeft,
    rightLabel: texts.changesRight,
    buttons: [{ label: texts.close, value: 'close', primary: true }],
    cancel: 'close',
  })
}

// The file changed on disk after the page loaded it. Resolves with 'overwrite', 'reload'
// or 'edit'.
export function showConflict({ onDisk, mine, gone }) {
  return openDialog({
    id: 'conflict-dialog',
    title: texts.conflictTitle,
    explanation: gone ? texts.conflictGone : texts.conflictChanged,
    left: onDisk,
    right: mine,
    leftLabel: gone ? texts.conflictLeftGone : texts.conflictLeft,
    rightLabel: texts.conflictRight,
    buttons: [
      { label: texts.conflictEdit, value: 'edit', primary: true },
      { label: texts.conflictReload, value: 'reload' },
      { label: texts.conflictOverwrite, value: 'overwrite' },
    ],
    cancel: 'edit',
  })
}
