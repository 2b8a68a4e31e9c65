// The rules behind the history list, without the page: how a backup's time and size read
// in Russian, the order of the versions, which of them the list numbers within one second,
// and which rows a scrolled list has to draw.

const STAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/

// "2026-12-16T10:20:30" → "16.12.2026 10:20:30"; anything else is shown as it came.
export function formatTime(time) {
  const m = STAMP.exec(time)
  return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}:${m[6]}` : String(time)
}

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ']

// Binary units, as file managers show them: one decimal below 10, whole numbers above.
export function formatSize(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return ''
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  if (unit === 0) return Math.round(value) + ' Б'
  let shown = value < 9.95 ? Math.round(value * 10) / 10 : Math.round(value)
  // 1023.7 КБ would read "1024 КБ".
  if (shown >= 1024 && unit < UNITS.length - 1) {
    shown = 1
    unit++
  }
  return String(shown).replace('.', ',') + ' ' + UNITS[unit]
}

// "1234567" → "1 234 567", with no-break spaces.
export const groupDigits = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, '\u00a0')

// The exact size for a tooltip: "1 234 567 Б".
export const exactSize = (bytes) => (Number.isFinite(bytes) ? groupDigits(bytes) + ' Б' : '')

// The server's listing → rows, newest first: by time, then by the number within the second.
// Entries that are not what the listing promises are left out rather than shown wrong.
// `sharedSecond` marks the backups of a second that holds more than one: only those show
// their number.
export function backupRows(entries) {
  const rows = []
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!entry || typeof entry.file !== 'string' || typeof entry.time !== 'string') continue
    rows.push({
      kind: 'backup',
      key: 'backup:' + entry.file,
      file: entry.file,
      time: entry.time,
      seq: Number.isInteger(entry.seq) && entry.seq > 0 ? entry.seq : 1,
      size: Number.isFinite(entry.size) ? entry.size : null,
      sharedSecond: false,
    })
  }
  rows.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : b.seq - a.seq))
  for (let i = 0; i < rows.length;) {
    let j = i + 1
    while (j < rows.length && rows[j].time === rows[i].time) j++
    if (j - i > 1) for (let k = i; k < j; k++) rows[k].sharedSecond = true
    i = j
  }
  return rows
}

// How a backup is named in captions and questions: "16.12.2026 10:20:30", with "(№ 2)" when
// its second holds more than one backup.
export const backupLabel = (row) => formatTime(row.time) + (row.sharedSecond ? ` (№ ${row.seq})` : '')

// The rows a list scrolled to `scrollTop` shows in `height` pixels, with `overscan` rows
// either side so that a quick scroll meets drawn rows: [first, end).
export function visibleRange(scrollTop, height, rowHeight, count, overscan = 4) {
  if (count <= 0 || rowHeight <= 0) return { first: 0, end: 0 }
  const top = Math.max(0, scrollTop)
  const first = Math.max(0, Math.min(count - 1, Math.floor(top / rowHeight)) - overscan)
  const end = Math.min(count, Math.ceil((top + Math.max(0, height)) / rowHeight) + overscan)
  return { first, end: Math.max(end, first + 1) }
}

// The scroll position that brings row `index` into view with as little movement as possible.
export function scrollToShow(index, scrollTop, height, rowHeight) {
  const top = index * rowHeight
  if (top < scrollTop) return top
  if (top + rowHeight > scrollTop + height) return Math.max(0, top + rowHeight - height)
  return scrollTop
}

// At most two versions are chosen at once: choosing a third lets the earliest go.
export function toggleChoice(chosen, key, most = 2) {
  if (chosen.includes(key)) return chosen.filter((k) => k !== key)
  return [...chosen, key].slice(-most)
}
