// Russian for the interface texts of vanilla-jsoneditor 3.13.1, applied to its bundled
// node_modules/vanilla-jsoneditor/index.js by plugin.mjs while the page is built.
//
// Each entry is { find, replace, count }: `find` is the exact text of index.js (JavaScript
// source, with enough of its surroundings to be unambiguous), `replace` is the JavaScript
// source that takes its place, `count` is how many times `find` occurs there. The entries
// are applied in order, each to the result of the ones before it. A new version of the
// library that changes a text makes its entry miss, and the build stops on it.

// The English text as the minifier writes it in index.js: in double quotes unless it holds
// double quotes and no single ones.
function literal(text) {
  const quote = text.includes('"') && !text.includes("'") ? "'" : '"'
  const escaped = text
    .replace(/\\/g, '\\\\')
    .replace(/\n/g, '\\n')
    .split(quote)
    .join('\\' + quote)
  return quote + escaped + quote
}

// A Russian text as a JavaScript string literal.
const q = (text) => JSON.stringify(text)

// Text that goes inside an existing string literal, whichever quote it uses.
function inLiteral(text) {
  return text
    .replace(/\\/g, '\\\\')
    .replace(/\n/g, '\\n')
    .replace(/'/g, "\\'")
    .replace(/"/g, '\\"')
}

// Text that goes into the HTML of a compiled template (itself inside a string literal).
function inTemplate(text) {
  return inLiteral(text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;'))
}

// An expression for the Russian text of a query error held in the variable `name`: the known
// messages of the query language translated, its place "(pos: N)" as «(позиция N)», and the
// English kind of error ("SyntaxError: ") left out.
const QUERY_MESSAGES = [
  ['^Value expected', 'ожидается значение'],
  ['^Property expected', 'ожидается имя свойства'],
  ['^Key expected', 'ожидается ключ'],
  ["^Character '([\\s\\S])' expected", 'ожидается символ «$1»'],
  ["^Unexpected part '([\\s\\S]*)'", 'лишняя часть запроса «$1»'],
  ['^Unknown function \\x22?([^\\x22]*)\\x22?', 'неизвестная функция «$1»'],
]
function queryError(name) {
  const table = JSON.stringify(QUERY_MESSAGES)
  return `((m)=>{m=m.replace(/^[A-Za-z]*Error: /,"");for(const[f,r]of ${table}){const x=new RegExp(f);` +
    `if(x.test(m)){m=m.replace(x,r);break}}return "Ошибка в запросе: "+m.replace(/\\(pos: (\\d+)\\)/,"(позиция $1)")})(String(${name}))`
}

// A whole string literal.
function str(english, russian, count) {
  return { find: literal(english), replace: q(russian), count }
}

// A property with a string value, e.g. title:"Sort", where the bare literal is ambiguous.
function prop(name, english, russian, count) {
  return { find: `${name}:${literal(english)}`, replace: `${name}:${q(russian)}`, count }
}

// Text between the tags of a compiled template: >English<
function html(english, russian, count) {
  return { find: `>${english}<`, replace: `>${inTemplate(russian)}<`, count }
}

// An attribute of a compiled template: name="English"
function attr(name, english, russian, count) {
  return { find: `${name}="${english}"`, replace: `${name}="${inTemplate(russian)}"`, count }
}

// A snippet of source replaced by hand-written source.
function code(find, replace, count) {
  return { find, replace, count }
}

// A JavaScript expression that picks the Russian word form for the number `countSource`
// evaluates to: 1 элемент, 2 элемента, 5 элементов, 21 элемент.
function plural(countSource, one, few, many) {
  return (
    `(c=>c%10==1&&c%100!=11?${q(one)}:c%10>=2&&c%10<=4&&(c%100<10||c%100>=20)?${q(few)}:${q(many)})` +
    `(${countSource})`
  )
}

// The library builds a few texts as "English prefix".concat(value, ...). Replacing the
// prefix with an object whose concat() composes the whole Russian text lets the value be
// translated too, without touching the minified names around it.
function composed(english, composeSource, count) {
  return { find: `${literal(english)}.concat(`, replace: `({concat:${composeSource}}).concat(`, count }
}

const MODE_NAMES = { text: 'текст', tree: 'дерево', table: 'таблица' }
const MODE_NAMES_SOURCE = JSON.stringify(MODE_NAMES)

function modeButton(mode) {
  const russian = MODE_NAMES[mode]
  return code(
    `text:"${mode}",title:"Switch to ${mode} mode (current mode: ".concat(`,
    `text:${q(russian)},title:({concat:m=>${q(`Переключить в режим «${russian}» (сейчас: «`)}` +
      `+(${MODE_NAMES_SOURCE}[m]||m)+"»)"}).concat(`,
    1
  )
}

// The phrases of the CodeMirror editor in text mode: its search panel, folding, lint panel.
export const CODEMIRROR_PHRASES = {
  // search panel
  Find: 'Найти',
  Replace: 'Заменить',
  next: 'далее',
  previous: 'назад',
  all: 'все',
  'match case': 'учитывать регистр',
  regexp: 'рег. выражение',
  'by word': 'слово целиком',
  replace: 'заменить',
  'replace all': 'заменить все',
  close: 'закрыть',
  'Go to line': 'Перейти к строке',
  go: 'перейти',
  'current match': 'текущее совпадение',
  'on line': 'в строке',
  'replaced match on line $': 'заменено совпадение в строке $',
  'replaced $ matches': 'заменено совпадений: $',
  // folding
  'Folded lines': 'Свёрнуты строки',
  'Unfolded lines': 'Развёрнуты строки',
  to: 'по',
  'folded code': 'свёрнутый фрагмент',
  unfold: 'развернуть',
  'Fold line': 'Свернуть',
  'Unfold line': 'Развернуть',
  // lint panel, control characters, editing announcements, completion list
  Diagnostics: 'Замечания',
  'No diagnostics': 'Замечаний нет',
  'Control character': 'Управляющий символ',
  'Selection deleted': 'Выделенное удалено',
  Completions: 'Варианты',
}

// The text of the «Extract» context menu action, for code that has to recognise it.
export const EXTRACT_TEXT = 'Извлечь'

const CONTEXT_MENU_TIP = 'Подсказка: это меню открывается также правой кнопкой мыши или по Ctrl+Q'

export const EDITOR_TEXTS = [
  // --- mode switch ---------------------------------------------------------------------
  modeButton('text'),
  modeButton('tree'),
  modeButton('table'),

  // --- main menus of the three modes ---------------------------------------------------
  str('Expand all', 'Развернуть всё', 2),
  str('Collapse all', 'Свернуть всё', 2),
  str('Search (Ctrl+F)', 'Найти (Ctrl+F)', 3),
  str('Copy (Ctrl+C)', 'Копировать (Ctrl+C)', 1),
  str('Transform contents (filter, sort, project)', 'Преобразовать (отбор, сортировка, выборка полей)', 3),
  str('Undo (Ctrl+Z)', 'Отменить (Ctrl+Z)', 3),
  str('Redo (Ctrl+Shift+Z)', 'Повторить (Ctrl+Shift+Z)', 3),
  str('Format JSON: add proper indentation and new lines (Ctrl+I)', 'Форматировать: расставить отступы и переносы строк (Ctrl+I)', 2),
  str('Compact JSON: remove all white spacing and new lines (Ctrl+Shift+I)', 'Сжать: убрать все пробелы и переносы строк (Ctrl+Shift+I)', 1),
  str(
    'Open context menu (Click here, right click on the selection, or use the context menu button or Ctrl+Q)',
    'Открыть контекстное меню (щелчок здесь, правой кнопкой мыши по выделенному, клавиша контекстного меню или Ctrl+Q)',
    1
  ),
  // "Sort": the menu button titles and the context menu item
  str('Sort', 'Сортировать', 4),

  // --- tree mode -----------------------------------------------------------------------
  str(
    'Insert or paste contents, enter [ insert a new array, enter { to insert a new object, or start typing to insert a new value',
    'Вставьте содержимое: [ — новый массив, { — новый объект; или начните вводить новое значение',
    1
  ),
  attr('title', 'Expand or collapse this array (Ctrl+Click to expand/collapse recursively)', 'Развернуть или свернуть массив (Ctrl+щелчок — вместе со всем вложенным)', 1),
  attr('title', 'Expand or collapse this object (Ctrl+Click to expand/collapse recursively)', 'Развернуть или свернуть объект (Ctrl+щелчок — вместе со всем вложенным)', 1),
  // the size of a collapsed array or object: "5 items", "1 prop"
  code('1===a().length?"item":"items"', plural('a().length', 'элемент', 'элемента', 'элементов'), 2),
  code('1===Object.keys(a()).length?"prop":"props"', plural('Object.keys(a()).length', 'свойство', 'свойства', 'свойств'), 1),
  // the parts of a long array that are not shown: "Items 100-1000" with "show 100-200" buttons
  str('Items ', 'Элементы ', 1),
  str('show ', 'показать ', 1),
  str('Show more (', 'Показать полностью (', 1),
  str('Ctrl+Click or Ctrl+Enter to open url in new window', 'Ctrl+щелчок или Ctrl+Enter — открыть ссылку в новом окне', 1),
  str('Click to toggle this boolean value', 'Щёлкните, чтобы переключить логическое значение', 1),
  str('Boolean value ', 'Логическое значение ', 1),
  str('Click to open a color picker', 'Щёлкните, чтобы выбрать цвет', 1),
  str('Color ', 'Цвет ', 1),
  str('Time: ', 'Время: ', 1),
  str('Contains invalid data', 'Содержит ошибки', 2),
  // the empty document
  html('Empty document', 'Пустой документ', 1),
  code(
    '>You can paste clipboard data using <b>Ctrl+V</b>, or use the following options:<',
    `>${inTemplate('Вставьте данные из буфера обмена (')}<b>Ctrl+V</b>${inTemplate(') или выберите:')}<`,
    1
  ),
  html('Create object', 'Создать объект', 1),
  html('Create array', 'Создать массив', 1),
  str("Create an empty JSON object (press '{')", 'Создать пустой объект (клавиша «{»)', 1),
  str("Create an empty JSON array (press '[')", 'Создать пустой массив (клавиша «[»)', 1),

  // --- context menu (tree mode and table mode) -----------------------------------------
  str('Edit key', 'Изменить ключ', 2),
  str('Edit the key (Double-click on the key)', 'Изменить ключ (двойной щелчок по ключу)', 1),
  str('Edit array', 'Изменить массив', 1),
  str('Edit object', 'Изменить объект', 1),
  // the context menu item and the label of the value editor
  str('Edit value', 'Изменить значение', 2),
  str('Edit the value (Double-click on the value)', 'Изменить значение (двойной щелчок по значению)', 4),
  str('Enforce string', 'Всегда строка', 2),
  str('Enforce keeping the value as string when it contains a numeric value', 'Хранить значение как строку, даже если оно похоже на число', 2),
  str('Cut', 'Вырезать', 2),
  str('Cut formatted', 'Вырезать с отступами', 2),
  str('Cut compacted', 'Вырезать без отступов', 2),
  str('Cut selected contents, formatted with indentation (Ctrl+X)', 'Вырезать выделенное с отступами (Ctrl+X)', 4),
  str('Cut selected contents, without indentation (Ctrl+Shift+X)', 'Вырезать выделенное без отступов (Ctrl+Shift+X)', 2),
  str('Copy', 'Копировать', 2),
  str('Copy formatted', 'Копировать с отступами', 2),
  str('Copy compacted', 'Копировать без отступов', 2),
  str('Copy selected contents, formatted with indentation (Ctrl+C)', 'Копировать выделенное с отступами (Ctrl+C)', 4),
  str('Copy selected contents, without indentation (Ctrl+Shift+C)', 'Копировать выделенное без отступов (Ctrl+Shift+C)', 2),
  str('Paste', 'Вставить', 2),
  str('Paste clipboard contents (Ctrl+V)', 'Вставить из буфера обмена (Ctrl+V)', 2),
  str('Duplicate', 'Дублировать', 1),
  str('Duplicate selected contents (Ctrl+D)', 'Дублировать выделенное (Ctrl+D)', 1),
  str('Extract', EXTRACT_TEXT, 1),
  str('Extract selected contents', 'Оставить в документе только выделенное', 1),
  str('Sort array or object contents', 'Сортировать элементы массива или ключи объекта', 1),
  prop('text', 'Transform', 'Преобразовать', 1),
  str('Transform array or object contents (filter, sort, project)', 'Преобразовать массив или объект (отбор, сортировка, выборка полей)', 1),
  str('Remove', 'Удалить', 2),
  str('Remove selected contents (Delete)', 'Удалить выделенное (Delete)', 2),
  str('Convert to:', 'Преобразовать в:', 1),
  str('Insert:', 'Вставить:', 1),
  str('Structure', 'Структура', 1),
  str(' structure like the first item in the array', ' структуру как у первого элемента массива', 1),
  prop('text', 'Object', 'Объект', 1),
  str(' object', ' объект', 1),
  prop('text', 'Array', 'Массив', 1),
  str(' array', ' массив', 1),
  str('Value', 'Значение', 1),
  str(' value', ' значение', 1),
  str('Insert before', 'Вставить перед', 2),
  str('Select area before current entry to insert or paste contents', 'Выбрать место перед текущим элементом, чтобы вставить туда', 1),
  str('Insert after', 'Вставить после', 2),
  str('Select area after current entry to insert or paste contents', 'Выбрать место после текущего элемента, чтобы вставить туда', 1),
  str('Tip: you can open this context menu via right-click or with Ctrl+Q', CONTEXT_MENU_TIP, 2),
  // table mode
  str('Table cell:', 'Ячейка:', 1),
  str('Edit', 'Изменить', 3),
  str('Table row:', 'Строка:', 1),
  str('Edit row', 'Изменить строку', 1),
  str('Edit the current row', 'Изменить текущую строку', 1),
  str('Duplicate row', 'Дублировать строку', 1),
  str('Duplicate the current row (Ctrl+D)', 'Дублировать текущую строку (Ctrl+D)', 1),
  str('Insert a row before the current row', 'Вставить строку перед текущей', 1),
  str('Insert a row after the current row', 'Вставить строку после текущей', 1),
  str('Remove row', 'Удалить строку', 1),
  str('Remove current row', 'Удалить текущую строку', 1),

  // --- messages of tree and table mode -------------------------------------------------
  str('Repair manually', 'Исправить вручную', 2),
  str('Open the document in "code" mode and repair it manually', 'Открыть документ в режиме «текст» и исправить вручную', 2),
  str('The loaded JSON document is invalid and could not be repaired automatically.', 'Загруженный документ JSON содержит ошибки, и исправить их автоматически не удалось.', 2),
  str('You pasted a JSON ', 'Вы вставили JSON-', 2),
  code('?"array":"object"," as text")', '?"массив":"объект"," как текст")', 2),
  str('Paste as JSON instead', 'Вставить как JSON', 2),
  str('Replace the value with the pasted JSON', 'Заменить значение вставленным JSON', 1),
  str('Paste the text as JSON instead of a single value', 'Вставить текст как JSON, а не как одно значение', 1),
  str('Leave as is', 'Оставить как есть', 4),
  str('Keep the JSON embedded in the value', 'Оставить JSON текстом внутри значения', 1),
  str('Keep the pasted content as a single value', 'Оставить вставленное одним значением', 1),
  str('Paste as string instead', 'Вставить одной строкой', 2),
  str('Paste the clipboard data as a single string value instead of an array', 'Вставить данные из буфера обмена одной строкой, а не массивом', 2),
  str('Keep the pasted array', 'Оставить вставленный массив', 2),
  str('Multiline text was pasted as array', 'Многострочный текст вставлен как массив строк', 2),
  str('Ok', 'ОК', 2),
  str('Accept the repaired document', 'Принять исправленный документ', 2),
  str('Repair manually instead', 'Исправить вручную', 2),
  str('Leave the document unchanged and repair it manually instead', 'Не менять документ и исправить его вручную', 2),
  str('The loaded JSON document was invalid but is successfully repaired.', 'Загруженный документ JSON содержал ошибки, они исправлены автоматически.', 2),
  str('Failed to validate: ', 'Не удалось проверить: ', 2),
  str('Validation turned off: the document is too large', 'Проверка отключена: документ слишком большой', 1),
  str('Cannot sort: no property selected by which to sort the array', 'Нельзя отсортировать: не выбрано свойство, по которому сортировать массив', 1),
  str('Cannot sort: no array or object', 'Нельзя отсортировать: это не массив и не объект', 1),
  composed(
    'Cannot convert current selection to ',
    't=>"Нельзя преобразовать выделенное в "+({object:"объект",array:"массив",value:"значение"}[t]||t)',
    1
  ),

  // --- table mode ----------------------------------------------------------------------
  str('values', 'значения', 1),
  code(']:"ascending"', ']:"по возрастанию"', 1),
  code(']:"descending"', ']:"по убыванию"', 1),
  str('Currently sorted in ', 'Отсортировано ', 1),
  str(' order', '', 1),
  str(' (Click to sort the data by this column)', ' (щёлкните, чтобы отсортировать по этому столбцу)', 1),
  str('The Columns are created by sampling ', 'Столбцы определены по выборке, элементов: ', 1),
  str(' items out of ', ' из ', 1),
  str(
    "If you're missing a column, click here to sample all of the items instead of a subset. This is slower.",
    'Если какого-то столбца не хватает, щёлкните здесь, чтобы просмотреть все элементы. Это медленнее.',
    1
  ),
  // the table mode page shown for a document that is not an array
  str('Object with nested arrays', 'Объект с вложенными массивами', 1),
  str('An empty document', 'Пустой документ', 1),
  str('An object', 'Объект', 1),
  str('An empty array', 'Пустой массив', 1),
  composed(
    'A ',
    't=>({string:"Строка",number:"Число",boolean:"Логическое значение",null:"Значение null"})[t]||"Значение типа "+t',
    1
  ),
  str(
    'An object cannot be opened in table mode. You can open a nested array instead, or open the\n        document in tree mode.',
    'Объект нельзя открыть в режиме «таблица». Откройте один из вложенных массивов или откройте документ в режиме «дерево».',
    1
  ),
  str(
    'An empty document cannot be opened in table mode. You can go to tree mode instead, or paste\n        a JSON Array using <b>Ctrl+V</b>.',
    'Пустой документ нельзя открыть в режиме «таблица». Перейдите в режим «дерево» или вставьте массив JSON (<b>Ctrl+V</b>).',
    1
  ),
  str(' cannot be opened in table mode. You can open the document in tree mode instead.', ': такой документ нельзя открыть в режиме «таблица». Откройте его в режиме «дерево».', 1),
  code('1!==yi(o)?"items":"item"', plural('yi(o)', 'элемент', 'элемента', 'элементов'), 1),
  str('View', 'Просмотр', 1),
  html('Extract', EXTRACT_TEXT, 1),
  html('Switch to tree mode', 'Перейти в режим «дерево»', 1),

  // --- text mode -----------------------------------------------------------------------
  html('Collapsing', 'Сворачивание', 1),
  attr('title', 'Cancel folding', 'Прервать сворачивание', 1),
  html('Cancel', 'Отмена', 1),
  str('The JSON document is larger than ', 'Документ JSON больше ', 1),
  str(
    'and may crash your browser when loading it in text mode. Actual size: ',
    'в режиме «текст» браузер может зависнуть или закрыться с ошибкой. Размер документа: ',
    1
  ),
  str('Open anyway', 'Открыть всё равно', 1),
  str('Open the document in text mode. This may freeze or crash your browser.', 'Открыть документ в режиме «текст». Браузер может зависнуть или закрыться с ошибкой.', 1),
  str('Open in tree mode', 'Открыть в режиме «дерево»', 1),
  str('Open the document in tree mode. Tree mode can handle large documents.', 'Открыть документ в режиме «дерево», он справляется с большими документами.', 1),
  str('Cancel', 'Отмена', 1),
  str('Cancel opening this large document.', 'Не открывать этот большой документ.', 1),
  str('Show me', 'Показать', 2),
  str('Move to the parse error location', 'Перейти к месту ошибки', 1),
  // the repair button of the message and of the modal, and the action of the lint tooltip
  str('Auto repair', 'Исправить автоматически', 3),
  str('Automatically repair JSON', 'Исправить JSON автоматически', 2),
  str('Format', 'Форматировать', 1),
  str('No thanks', 'Не нужно', 1),
  str('Close this message', 'Закрыть это сообщение', 1),
  str('Do you want to format the JSON?', 'Отформатировать JSON?', 1),
  // status bar: "Line: 3", "Column: 7", "Selection: 12 characters"
  str('Line: ', 'Строка: ', 1),
  str('Column: ', 'Столбец: ', 1),
  str('Selection: ', 'Выделено символов: ', 1),
  str(' characters', '', 1),
  // the place of a parse error in its message, computed from "position N"
  code('"line ".concat(', '"строка ".concat(', 1),
  code('," column ")', ',", столбец ")', 1),
  // the CodeMirror phrases: import EditorState once more under a name of our own, and add
  // the phrases to the extensions of the text mode editor, next to its search panel
  code('}from"@codemirror/state"', ',EditorState as ruEditorState}from"@codemirror/state"', 1),
  code('{top:!0})', `{top:!0}),ruEditorState.phrases.of(${JSON.stringify(CODEMIRROR_PHRASES)})`, 1),
  // file sizes in messages and in "Show more (12.3 KB)"
  str(' B', ' Б', 1),
  str(' KB', ' КБ', 1),
  str(' MB', ' МБ', 1),
  str(' GB', ' ГБ', 1),
  str(' TB', ' ТБ', 1),

  // --- search box of tree and table mode -----------------------------------------------
  attr('title', 'Toggle visibility of replace options (Ctrl+H)', 'Показать или скрыть замену (Ctrl+H)', 1),
  attr('title', 'Enter text to search', 'Введите текст для поиска', 1),
  attr('placeholder', 'Find', 'Найти', 1),
  attr('title', 'Go to next search result (Enter)', 'Следующее совпадение (Enter)', 1),
  attr('title', 'Go to previous search result (Shift+Enter)', 'Предыдущее совпадение (Shift+Enter)', 1),
  attr('title', 'Close search box (Esc)', 'Закрыть поиск (Esc)', 1),
  attr('title', 'Enter replacement text', 'Введите текст для замены', 1),
  attr('placeholder', 'Replace', 'Заменить на', 1),
  attr('title', 'Replace current occurrence (Ctrl+Enter)', 'Заменить текущее совпадение (Ctrl+Enter)', 1),
  html('Replace', 'Заменить', 1),
  attr('title', 'Replace all occurrences', 'Заменить все совпадения', 1),
  html('All', 'Все', 1),

  // --- navigation bar ------------------------------------------------------------------
  str('Cancel editing the selected path', 'Отменить ввод пути', 1),
  str('Edit the selected path', 'Ввести путь', 1),
  str('Navigation bar', 'Панель навигации', 1),
  str('Limited to 100 items', 'Показаны первые 100 элементов', 1),
  attr('title', 'Copy selected path to the clipboard', 'Копировать путь в буфер обмена', 1),
  html('Copied!', 'Скопировано', 1),
  str('Path does not exist in current document', 'Такого пути в документе нет', 1),
  code('"Invalid JSON path: ".concat(', '"Неверный путь JSON: ожидается «".concat(', 1),
  str(' expected at position ', '» в позиции ', 1),

  // --- validation errors below the editor ----------------------------------------------
  attr('title', 'Collapse validation errors', 'Свернуть список ошибок', 1),
  code(
    '"".concat(null!==(n=yi(t))&&void 0!==n?n:""," validation errors ")',
    '"Ошибок проверки: ".concat(null!==(n=yi(t))&&void 0!==n?n:"")',
    1
  ),
  str('(and ', '(и ещё ошибок: ', 1),
  str(' more errors)', ')', 1),
  str('should be equal to one of: ', 'должно быть одним из: ', 1),
  str('should NOT have additional property: ', 'лишнее свойство: ', 1),
  str(' more...)', ' ещё…)', 1),
  str('Unknown error', 'Неизвестная ошибка', 1),

  // --- modals --------------------------------------------------------------------------
  str('Modal', 'Окно', 1),
  attr('title', 'Toggle full screen', 'Во весь экран', 1),
  str('(document root)', '(весь документ)', 3),
  attr('title', 'Selected path', 'Выбранный путь', 3),
  html('Path', 'Путь', 3),
  // sort
  str('Sort array items', 'Сортировка элементов массива', 1),
  str('Sort object keys', 'Сортировка ключей объекта', 1),
  html('Property', 'Свойство', 1),
  html('Direction', 'Порядок', 1),
  prop('label', 'ascending', 'по возрастанию', 2),
  prop('label', 'descending', 'по убыванию', 2),
  // the rows of the transform wizard, then the button of the sort modal
  code('svelte-9wqi8y">Filter<', 'svelte-9wqi8y">Отбор<', 1),
  code('svelte-9wqi8y">Sort<', 'svelte-9wqi8y">Сортировка<', 1),
  code('svelte-9wqi8y">Pick<', 'svelte-9wqi8y">Поля<', 1),
  html('Sort', 'Сортировать', 1),
  str('(item root)', '(весь элемент)', 1),
  // transform
  prop('title', 'Transform', 'Преобразование', 1),
  attr('title', 'Select a query language', 'Выбрать язык запросов', 1),
  str('Select ', 'Выбрать язык ', 1),
  str(' as query language', '', 1),
  html('Language', 'Язык', 1),
  code('<!> Wizard<', '<!> Мастер<', 1),
  html('Query', 'Запрос', 1),
  code('<!> Original<', '<!> Исходные данные<', 1),
  html('Preview', 'Результат', 1),
  html('Transform', 'Преобразовать', 1),
  str('(Only available for arrays, not for objects)', '(только для массивов, не для объектов)', 1),
  str('Error: No JSON', 'Ошибка: нет данных JSON', 2),
  str(
    '\n<p>\n  Enter a <a href="https://jsonquerylang.org" target="_blank" \n  rel="noopener noreferrer">JSON Query</a> function to filter, sort, or transform the data.\n  You can use functions like <code>get</code>, <code>filter</code>,\n  <code>sort</code>, <code>pick</code>, <code>groupBy</code>, <code>uniq</code>, etcetera. \n  Example query: <code>filter(.age >= 18)</code>\n</p>\n',
    '\n<p>\n  Введите функцию на языке <a href="https://jsonquerylang.org" target="_blank" \n  rel="noopener noreferrer">JSON Query</a>, чтобы отобрать, отсортировать или преобразовать данные.\n  Есть функции <code>get</code>, <code>filter</code>,\n  <code>sort</code>, <code>pick</code>, <code>groupBy</code>, <code>uniq</code> и другие. \n  Пример запроса: <code>filter(.age >= 18)</code>\n</p>\n',
    1
  ),
  str(
    '\n<p>\n  Enter a <a href="https://jmespath.org" target="_blank" rel="noopener noreferrer">JMESPath</a> query \n  to filter, sort, or transform the JSON data.\n To learn JMESPath, go to <a href="https://jmespath.org/tutorial.html" target="_blank" rel="noopener noreferrer">the interactive tutorial</a>.\n</p>\n',
    '\n<p>\n  Введите запрос на языке <a href="https://jmespath.org" target="_blank" rel="noopener noreferrer">JMESPath</a>, \n  чтобы отобрать, отсортировать или преобразовать данные JSON.\n Язык JMESPath описан в <a href="https://jmespath.org/tutorial.html" target="_blank" rel="noopener noreferrer">интерактивном учебнике</a>.\n</p>\n',
    1
  ),
  str(
    '\n<p>\n  Enter a <a href="https://github.com/JSONPath-Plus/JSONPath" target="_blank" \n  rel="noopener noreferrer"><code>JSONPath</code></a> expression to filter, sort, or transform the data.\n</p>',
    '\n<p>\n  Введите выражение <a href="https://github.com/JSONPath-Plus/JSONPath" target="_blank" \n  rel="noopener noreferrer"><code>JSONPath</code></a>, чтобы отобрать, отсортировать или преобразовать данные.\n</p>',
    1
  ),
  str(
    '\n<p>\n  Enter a JavaScript function to filter, sort, or transform the data.\n  You can use <a href="https://lodash.com" target="_blank" rel="noopener noreferrer">Lodash</a>\n  functions like <code>_.map</code>, <code>_.filter</code>,\n  <code>_.orderBy</code>, <code>_.sortBy</code>, <code>_.groupBy</code>,\n  <code>_.pick</code>, <code>_.uniq</code>, <code>_.get</code>, etcetera.\n</p>\n',
    '\n<p>\n  Введите функцию на JavaScript, чтобы отобрать, отсортировать или преобразовать данные.\n  Можно использовать функции <a href="https://lodash.com" target="_blank" rel="noopener noreferrer">Lodash</a>:\n  <code>_.map</code>, <code>_.filter</code>,\n  <code>_.orderBy</code>, <code>_.sortBy</code>, <code>_.groupBy</code>,\n  <code>_.pick</code>, <code>_.uniq</code>, <code>_.get</code> и другие.\n</p>\n',
    1
  ),
  str(
    '\n<p>\n  Enter a JavaScript function to filter, sort, or transform the data.\n</p>\n',
    '\n<p>\n  Введите функцию на JavaScript, чтобы отобрать, отсортировать или преобразовать данные.\n</p>\n',
    1
  ),
  str('Sorting is not supported by JSONPath. Please clear the sorting fields', 'JSONPath не умеет сортировать. Очистите поля сортировки', 1),
  str('Picking multiple fields is not supported by JSONPath. Please select only one field', 'JSONPath не умеет выбирать несколько полей. Выберите одно поле', 1),
  // the drop-down lists of the sort modal and the transform wizard
  html('No options', 'Нет вариантов', 1),
  str('Please select', 'Выберите…', 1),
  str('Option ', 'Вариант ', 1),
  str(', selected.', ' выбран.', 1),
  str('You are currently focused on option ', 'Текущий вариант: ', 1),
  str('. There are ', '. Всего вариантов: ', 1),
  str(' results available.', '.', 1),
  str('Select is focused, type to refine list, press down to open the menu.', 'Список выбора: вводите текст, чтобы сузить список, стрелка вниз открывает его.', 1),
  // the nested content editor
  str('Edit nested content ', 'Вложенное содержимое ', 1),
  html('Contents', 'Содержимое', 1),
  code('<!> Back<', '<!> Назад<', 1),
  html('Apply', 'Применить', 1),
  // the nested content editor and the clipboard help
  html('Close', 'Закрыть', 2),
  // repair
  str('Cancel repair', 'Отменить исправление', 1),
  html('Repair invalid JSON, then click apply', 'Исправьте ошибки в JSON и нажмите «Применить»', 1),
  str('Scroll to the error location', 'Перейти к месту ошибки', 1),
  prop('text', 'Apply', 'Применить', 1),
  str('Apply fixed JSON', 'Применить исправленный JSON', 1),
  str('Cannot parse JSON: ', 'Ошибка в JSON: ', 1),
  str('JSON is valid now and can be parsed.', 'Теперь JSON без ошибок.', 1),
  // the help shown where the browser does not let the page use the clipboard
  str('Copying and pasting', 'Копирование и вставка', 1),
  html('Clipboard permission is disabled by your browser. You can use:', 'Браузер не дал странице доступа к буферу обмена. Используйте клавиши:', 1),
  code('</div> for copy<', '</div> — копировать<', 1),
  code('</div> for cut<', '</div> — вырезать<', 1),
  code('</div> for paste<', '</div> — вставить<', 1),

  // --- the editor as a whole -----------------------------------------------------------
  str('JSON editor', 'Редактор JSON', 1),
  html('loading...', 'загрузка…', 3),

  // --- the transform dialog's errors ----------------------------------------------------
  // The query language reports its errors in English as "SyntaxError: Value expected
  // (pos: 4)"; the dialog showed String(error). Both places it does so (the query built from
  // the wizard, the preview of a query) show the Russian text instead.
  { find: 'catch(e){ca(J,String(e))}', replace: `catch(e){ca(J,${queryError('e')})}`, count: 1 },
  { find: 'catch(e){ca(L,{text:""}),ca(W,String(e))}', replace: `catch(e){ca(L,{text:""}),ca(W,${queryError('e')})}`, count: 1 },
]
