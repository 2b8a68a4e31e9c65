// Corrections to the markup of vanilla-jsoneditor 3.13.1 for assistive technology, applied
// to node_modules/vanilla-jsoneditor/index.js by plugin.mjs while the page is built, after the
// translation (editor_texts.mjs), so they find the Russian texts. Entries as there: `find` is
// the exact text of the compiled templates, `count` how often it occurs; a library upgrade that
// changes one stops the build on it.
//
// What they correct, as an accessibility checker finds it in the library's own markup:
// - tree mode marks its whole area as the tree, menu and navigation bar included, while the
//   nodes nested in a node stand in no group: the tree moves to the nodes' scrolling area,
//   which Tab now reaches (the keys of the tree work there, as on a clicked node), and the
//   children of an object or an array form a group;
// - table mode marks its whole area as a table around the real table element;
// - buttons and a field that have an icon or a tooltip only get a name.

const tag = (find, replace, count = 1) => ({ find, replace, count })

export const EDITOR_MARKUP = [
  // tree mode
  tag('<div role="tree" tabindex="-1">', '<div role="group" tabindex="-1">'),
  tag('<div class="jse-contents svelte-10mlrw4"><!> <!></div>',
    '<div class="jse-contents svelte-10mlrw4" role="tree" tabindex="0" aria-label="Документ"><!> <!></div>'),
  tag('<div class="jse-props svelte-1qi6rc1">', '<div class="jse-props svelte-1qi6rc1" role="group">'),
  tag('<div class="jse-items svelte-1qi6rc1">', '<div class="jse-items svelte-1qi6rc1" role="group">'),
  // the navigation bar's arrow opens the list of what the node holds
  tag('<div class="jse-navigation-bar-item svelte-13sijxb"><button type="button"><!></button>',
    '<div class="jse-navigation-bar-item svelte-13sijxb"><button type="button" aria-label="Перейти к вложенному элементу" title="Перейти к вложенному элементу"><!></button>'),
  // table mode
  tag('<div role="table">', '<div role="group">'),
  // the close button of the editor's dialogs (nested content, sort, transform)
  tag('<button type="button" class="jse-close svelte-1k211ye">', '<button type="button" class="jse-close svelte-1k211ye" aria-label="Закрыть" title="Закрыть">'),
  // the path shown in the sort and transform dialogs
  tag('type="text" readonly="" title="Выбранный путь"', 'type="text" readonly="" title="Выбранный путь" aria-label="Выбранный путь"', 3),
]
