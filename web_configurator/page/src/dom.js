// Small helpers for the page's own elements.

export function element(tag, props = {}, ...children) {
  const node = document.createElement(tag)
  Object.assign(node, props)
  node.append(...children)
  return node
}

// A notice box: hidden when there is nothing to say; an error is announced at once.
export function showNotice(node, text, kind = '') {
  node.hidden = !text
  node.textContent = text || ''
  node.className = 'notice' + (kind ? ' ' + kind : '')
  node.setAttribute('role', kind === 'error' ? 'alert' : 'status')
}
