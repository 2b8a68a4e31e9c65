// The history's two requests, against a fake server: what is asked, and how every kind of
// answer reaches the panel.
import { test, afterEach } from 'node:test'
import assert from 'node:assert/strict'
import { readBackup, readHistory } from '../src/server.js'

const realFetch = globalThis.fetch
afterEach(() => {
  globalThis.fetch = realFetch
})

// Answers every request with `answer(url)` (a Response, or a thrown error for no connection)
// and records the URLs asked for.
function fakeServer(answer) {
  const asked = []
  globalThis.fetch = async (url, init) => {
    asked.push({ url, cache: init?.cache })
    return answer(url)
  }
  return asked
}

const json = (value, headers = {}) =>
  new Response(JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json; charset=utf-8', ...headers } })

test('the listing: the name encoded, never from the cache, and the backup switch from its header line', async (t) => {
  const entries = [{ file: 'Офис 1_2026-12-16_10-20-30_2.txt', time: '2026-12-16T10:20:30', seq: 2, size: 1234 }]
  const cases = [
    ['on', { 'X-Backups': 'on' }, true],
    ['off', { 'X-Backups': 'off' }, false],
    ['any case and blanks', { 'X-Backups': ' On ' }, true],
    // A program that does not say is taken at its worst: the question warns.
    ['not said', {}, false],
  ]
  for (const [name, headers, backupsOn] of cases) {
    await t.test(name, async () => {
      const asked = fakeServer(() => json(entries, headers))
      assert.deepEqual(await readHistory('Офис 1&2+3'), { state: 'ok', entries, backupsOn })
      assert.deepEqual(asked, [{ url: '/?OFFhistory=%D0%9E%D1%84%D0%B8%D1%81%201%262%2B3', cache: 'no-store' }])
    })
  }
})

test('a listing that fails or is not a list is a failure with its status; no answer has none', async (t) => {
  const cases = [
    ['400', () => new Response('400 Bad Request', { status: 400 }), { state: 'failed', status: 400 }],
    ['403', () => new Response('403 Forbidden', { status: 403 }), { state: 'failed', status: 403 }],
    ['not JSON', () => new Response('<html>', { status: 200 }), { state: 'failed', status: 200 }],
    ['JSON but not a list', () => json({ file: 'x' }), { state: 'failed', status: 200 }],
    ['no connection', () => { throw new TypeError('Failed to fetch') }, { state: 'failed' }],
  ]
  for (const [name, answer, expected] of cases) {
    await t.test(name, async () => {
      fakeServer(answer)
      assert.deepEqual(await readHistory('a'), expected)
    })
  }
})

test('a backup is read like the configuration: bytes kept, UTF-8 or else Windows-1251, 404 as gone', async (t) => {
  await t.test('found, UTF-8', async () => {
    const bytes = Buffer.from('{"имя": "Дверь"}\r\n')
    const asked = fakeServer(() => new Response(bytes, { status: 200 }))
    const result = await readBackup('Офис', 'Офис_2026-12-16_10-20-30.txt')
    assert.equal(result.state, 'ok')
    assert.deepEqual(Buffer.from(result.bytes), bytes)
    assert.equal(result.text, '{"имя": "Дверь"}\r\n')
    assert.equal(result.utf8, true)
    assert.equal(asked[0].url,
      '/?OFFgetbackup=%D0%9E%D1%84%D0%B8%D1%81&%D0%9E%D1%84%D0%B8%D1%81_2026-12-16_10-20-30.txt')
    assert.equal(asked[0].cache, 'no-store')
  })
  await t.test('Windows-1251', async () => {
    fakeServer(() => new Response(Buffer.from([0x7b, 0x22, 0xc4, 0x22, 0x7d]), { status: 200 }))
    const result = await readBackup('a', 'a_2026-12-16_10-20-30.txt')
    assert.equal(result.text, '{"Д"}')
    assert.equal(result.utf8, false)
  })
  await t.test('UTF-16, which the server cuts at its first NUL', async () => {
    fakeServer(() => new Response(Buffer.from([0xff, 0xfe, 0x7b, 0x0d, 0x0a]), { status: 200 }))
    assert.equal((await readBackup('a', 'a_2026-12-16_10-20-30.txt')).problem, 'utf16')
  })
  await t.test('gone', async () => {
    fakeServer(() => new Response('404 Not Found', { status: 404 }))
    assert.deepEqual(await readBackup('a', 'a_2026-12-16_10-20-30.txt'), { state: 'missing' })
  })
  await t.test('refused', async () => {
    fakeServer(() => new Response('400 Bad Request', { status: 400 }))
    assert.deepEqual(await readBackup('a', '../a.txt'), { state: 'failed', status: 400, detail: '400 Bad Request' })
  })
  await t.test('a file name with "&", "%" and "+" stays one parameter', async () => {
    const asked = fakeServer(() => new Response('{}', { status: 200 }))
    await readBackup('a&b', 'a&b_2026-12-16_10-20-30.txt')
    assert.equal(asked[0].url, '/?OFFgetbackup=a%26b&a%26b_2026-12-16_10-20-30.txt')
  })
})
