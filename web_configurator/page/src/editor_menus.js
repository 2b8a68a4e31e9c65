// The editor's menus for the page. The context menu loses «Извлечь» (Extract): it replaces
// the whole configuration with the selected part in one click, which is never what a
// person editing a controller's configuration wants.
import { faCropAlt } from '@fortawesome/free-solid-svg-icons'

// Recognised by its icon, which the translation of the texts leaves alone.
function isExtract(item) {
  const icon = item?.icon
  return (
    item?.type === 'button' &&
    icon !== undefined &&
    (icon === faCropAlt || (icon?.prefix === faCropAlt.prefix && icon?.iconName === faCropAlt.iconName))
  )
}

// The items without Extract, at any depth of rows, columns and drop-down buttons; a group
// left with nothing to click goes too.
function withoutExtract(items) {
  const kept = []
  for (const item of items) {
    if (isExtract(item)) continue
    if ((item?.type === 'row' || item?.type === 'column') && Array.isArray(item.items)) {
      const inner = withoutExtract(item.items)
      const unchanged = inner.length === item.items.length && inner.every((child, i) => child === item.items[i])
      if (unchanged) kept.push(item)
      else if (inner.some((child) => child.type !== 'label' && child.type !== 'separator')) {
        kept.push({ ...item, items: inner })
      }
    } else if (item?.type === 'dropdown-button' && Array.isArray(item.items)) {
      const inner = item.items.filter((child) => !isExtract(child))
      if (!isExtract(item.main)) kept.push(inner.length === item.items.length ? item : { ...item, items: inner })
      else if (inner.length > 0) kept.push({ ...item, main: inner[0], items: inner })
    } else {
      kept.push(item)
    }
  }
  return kept
}

// For the editor's onRenderContextMenu prop (tree and table mode, and their nested editors).
export function onRenderContextMenu(items, context) {
  return Array.isArray(items) ? withoutExtract(items) : items
}

// For the editor's onRenderMenu prop: the main menu has no Extract today; should a version
// of the editor add it there, it goes as well. Everything else stays.
export function onRenderMenu(items, context) {
  return Array.isArray(items) ? withoutExtract(items) : items
}
