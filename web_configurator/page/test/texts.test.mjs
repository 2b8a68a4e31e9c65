// The page's own texts: what the program's bare English answers become.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { texts } from '../src/texts.js'

const latin = (text) => text.match(/[A-Za-z]{2,}/g) ?? []

test('the server\'s answers are said in Russian; the program\'s own reason is kept', () => {
  const cases = [
    [texts.readFailed(404, '404 Not Found'), /не найдено \(код 404\)/],
    [texts.readFailed(403, '403 Forbidden'), /доступ запрещён .*\(код 403\)/],
    [texts.readFailed(400, '400 Bad Request'), /программа отклонила запрос \(код 400\)/],
    [texts.readFailed(500, 'Не удалось открыть файл: нет прав'), /внутренняя ошибка программы \(код 500\): Не удалось открыть файл: нет прав/],
    [texts.saveFailed(413), /запрос слишком велик \(код 413\)/],
    [texts.historyListFailed(403), /доступ запрещён/],
    [texts.historyVersionFailed(404), /не найдено/],
    [texts.saveFailed(418), /ошибка \(код 418\)/],
  ]
  for (const [text, expected] of cases) {
    assert.match(text, expected)
    assert.deepEqual(latin(text), [], text)
  }
})
