// Pictures of the page for the README: node screenshot.mjs <page.png>
// Beside it: changes.png (the changes view) and conflict.png (a save that met a change on disk).
import { writeFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { editValue, launchBrowser, openPage, startServer, valueShowing } from './harness.mjs'

const out = process.argv[2] || 'page.png'
const text = '{\r\n  "network": {\r\n    "ip": "192.168.0.10",\r\n    "mask": 24,\r\n    "gateway": "192.168.0.1"\r\n  },\r\n  "inputs": [\r\n    { "id": 1, "name": "Дверь", "delay": 1.50 },\r\n    { "id": 2, "name": "Окно", "delay": 0.25 }\r\n  ],\r\n  "serial": 12345678901234567890\r\n}\r\n'
const server = await startServer({ selected: 'Офис', files: { 'Офис': text } })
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
} finally {
  await browser.close()
  await server.stop()
}
console.log('screenshots: ' + out + ', changes.png, conflict.png')
