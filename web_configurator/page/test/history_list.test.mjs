// The history list's rules: Russian times and sizes, the order of the versions, the number
// within one second, and the rows a scrolled list draws.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { backupLabel, backupRows, exactSize, formatSize, formatTime, scrollToShow, toggleChoice, visibleRange } from '../src/history_list.js'

test('times read day.month.year hours:minutes:seconds; anything else is shown as it came', () => {
  assert.equal(formatTime('2026-12-16T10:20:30'), '16.12.2026 10:20:30')
  assert.equal(formatTime('2024-03-05T04:07:09'), '05.03.2024 04:07:09')
  assert.equal(formatTime('2026-12-16 10:20:30'), '2026-12-16 10:20:30')
  assert.equal(formatTime('2026-12-16T10:20:30Z'), '2026-12-16T10:20:30Z')
})

test('sizes in Russian binary units, a decimal comma below ten, never "1024 КБ"', async (t) => {
  const cases = [
    [0, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1234, '1,2 КБ'],
    [1536, '1,5 КБ'],
    [10189, '10 КБ'], // 9.95 КБ and more is rounded to a whole number
    [12345, '12 КБ'],
    [1024 * 1024 - 200, '1 МБ'],
    [25e6, '24 МБ'],
    [3.5 * 1024 ** 3, '3,5 ГБ'],
    [5000 * 1024 ** 3, '5000 ГБ'],
    [-1, ''],
    [null, ''],
  ]
  for (const [bytes, shown] of cases) {
    await t.test(String(bytes), () => assert.equal(formatSize(bytes), shown))
  }
  assert.equal(exactSize(1234567), '1\u00a0234\u00a0567 Б')
  assert.equal(exactSize(999), '999 Б')
})

test('backups are listed newest first, the number within a second only where a second holds several', () => {
  // Out of order on purpose, with a malformed entry the list must not show.
  const rows = backupRows([
    { file: 'a_2026-12-16_10-20-30.txt', time: '2026-12-16T10:20:30', seq: 1, size: 10 },
    { file: 'a_2026-12-15_23-59-59.txt', time: '2026-12-15T23:59:59', seq: 1, size: 20 },
    { file: 'a_2026-12-16_10-20-30_3.txt', time: '2026-12-16T10:20:30', seq: 3, size: 30 },
    { time: '2026-12-17T00:00:00', seq: 1, size: 1 },
    { file: 'a_2026-12-16_10-20-30_2.txt', time: '2026-12-16T10:20:30', seq: 2, size: 40 },
    { file: 'a_2027-01-01_00-00-00.txt', time: '2027-01-01T00:00:00', seq: 1, size: 50 },
  ])
  assert.deepEqual(rows.map((row) => row.file), [
    'a_2027-01-01_00-00-00.txt',
    'a_2026-12-16_10-20-30_3.txt',
    'a_2026-12-16_10-20-30_2.txt',
    'a_2026-12-16_10-20-30.txt',
    'a_2026-12-15_23-59-59.txt',
  ])
  assert.deepEqual(rows.map(backupLabel), [
    '01.01.2027 00:00:00',
    '16.12.2026 10:20:30 (№ 3)',
    '16.12.2026 10:20:30 (№ 2)',
    '16.12.2026 10:20:30 (№ 1)',
    '15.12.2026 23:59:59',
  ])
  assert.deepEqual(rows.map((row) => row.size), [50, 30, 40, 10, 20])
  assert.equal(new Set(rows.map((row) => row.key)).size, rows.length)
  assert.deepEqual(backupRows(null), [])
  assert.deepEqual(backupRows({}), [])
})

test('a second with ten backups orders _10 after _9, not between _1 and _2', () => {
  const entries = [3, 10, 1, 7, 2, 9, 4, 8, 5, 6].map((seq) => ({ file: `x_${seq}.txt`, time: '2026-01-01T00:00:00', seq, size: 1 }))
  assert.deepEqual(backupRows(entries).map((row) => row.seq), [10, 9, 8, 7, 6, 5, 4, 3, 2, 1])
})

test('a scrolled list draws the rows in view and a few either side, however long it is', async (t) => {
  const cases = [
    // scrollTop, height, rowHeight, count, overscan → [first, end)
    ['top of a long list', [0, 300, 30, 10000, 4], [0, 14]],
    ['middle, between rows', [15015, 300, 30, 10000, 4], [496, 515]],
    ['bottom', [299700, 300, 30, 10000, 4], [9986, 10000]],
    ['scrolled past the end (a list that just shrank)', [299700, 300, 30, 5, 4], [0, 5]],
    ['shorter than the view', [0, 300, 30, 3, 4], [0, 3]],
    ['empty', [0, 300, 30, 0, 4], [0, 0]],
    ['a hidden list (no height) still draws a row', [0, 0, 30, 100, 0], [0, 1]],
  ]
  for (const [name, args, [first, end]] of cases) {
    await t.test(name, () => assert.deepEqual(visibleRange(...args), { first, end }))
  }
  // However far it is scrolled, the rows drawn stay a handful.
  for (let top = 0; top < 300000; top += 7919) {
    const { first, end } = visibleRange(top, 600, 30, 10000)
    assert.ok(end - first <= 600 / 30 + 1 + 8, `at ${top}: ${end - first} rows`)
    assert.ok(first * 30 <= top && end * 30 >= Math.min(top + 600, 300000), `at ${top}: the view is covered`)
  }
})

test('moving the cursor scrolls just enough to show its row', () => {
  assert.equal(scrollToShow(5, 0, 300, 30), 0)
  assert.equal(scrollToShow(10, 0, 300, 30), 30)
  assert.equal(scrollToShow(2, 150, 300, 30), 60)
  assert.equal(scrollToShow(7, 60, 300, 30), 60)
})

test('at most two versions are chosen; a third lets the earliest go; choosing again unchooses', () => {
  assert.deepEqual(toggleChoice([], 'a'), ['a'])
  assert.deepEqual(toggleChoice(['a'], 'b'), ['a', 'b'])
  assert.deepEqual(toggleChoice(['a', 'b'], 'c'), ['b', 'c'])
  assert.deepEqual(toggleChoice(['a', 'b'], 'a'), ['b'])
  assert.deepEqual(toggleChoice(['a'], 'a'), [])
})
