// Pictures of the page for the README: node screenshot.mjs <page.png>
// Beside it: changes.png (the changes view), conflict.png (a save that met a change on disk)
// and history.png (the history: a backup compared with the file now).
import { writeFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { editValue, launchBrowser, openPage, startServer, valueShowing } from './harness.mjs'

const out = process.argv[2] || 'page.png'
const text = '{\r\n  "network": {\r\n    "ip": "192.168.0.10",\r\n    "mask": 24,\r\n    "gateway": "192.168.0.1"\r\n  },\r\n  "inputs": [\r\n    { "id": 1, "name": "Дверь", "delay": 1.50 },\r\n    { "id": 2, "name": "Окно", "delay": 0.25 }\r\n  ],\r\n  "serial": 12345678901234567890\r\n}\r\n'
// Backups as a few days of work leave them, two of them within one second.
const backupFiles = {
  'Офис_2026-12-14_09-12-05.txt': text.replace('"192.168.0.10"', '"192.168.0.9"').replace('"delay": 1.50', '"delay": 2.00'),
  'Офис_2026-12-15_16-40-51.txt': text.replace('"mask": 24', '"mask": 16'),
  'Офис_2026-12-15_16-40-51_2.txt': text.replace('"mask": 24', '"mask": 20'),
  'Офис_2026-12-16_08-03-27.txt': text.replace('"Окно"', '"Окно 1"'),
}
const server = await startServer({ selected: 'Офис', files: { 'Офис': text }, backups: true, backupFiles })
const browser = await launchBrowser()
try {
  const view = await openPage(browser, server)
  const { page } = view
  await page.screenshot({ path: out })

  await editValue(page, valueShowing(page, '0.25'), '0.75')
  await editValue(page, valueShowing(page, '24'), '16')
  await page.locator('#changes').click()
  await page.locator('#changes-dialog .cm-mergeView').waitFor()
  await page.screenshot({ path: join(dirname(out), 'changes.png') })
  await page.locator('#changes-dialog button').click()

  // Somebody else stores the configuration meanwhile: a read from the controller, say.
  await writeFile(join(server.dir, 'Офис.txt'), text.replace('"192.168.0.1"', '"192.168.0.254"'))
  await page.locator('#save').click()
  await page.locator('#conflict-dialog .cm-mergeView').waitFor()
  await page.screenshot({ path: join(dirname(out), 'conflict.png') })
  await view.close()

  // The history: the oldest backup against the file now.
  await writeFile(join(server.dir, 'Офис.txt'), text)
  const later = await openPage(browser, server)
  await later.page.locator('#history').click()
  await later.page.locator('.history-row', { hasText: '14.12.2026' }).click()
  await later.page.locator('.history-row', { hasText: 'Текущая' }).click({ modifiers: ['Control'] })
  await later.page.locator('#history-body .cm-mergeView').waitFor()
  await later.page.screenshot({ path: join(dirname(out), 'history.png') })
  await later.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('screenshots: ' + out + ', changes.png, conflict.png, history.png')
