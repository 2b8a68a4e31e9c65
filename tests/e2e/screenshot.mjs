// A picture of the page for the README: node screenshot.mjs <out.png>
import { launchBrowser, openPage, startServer } from './harness.mjs'

const out = process.argv[2] || 'page.png'
const server = await startServer({
  selected: 'Офис',
  files: { 'Офис': '{\r\n  "network": {\r\n    "ip": "192.168.0.10",\r\n    "mask": 24,\r\n    "gateway": "192.168.0.1"\r\n  },\r\n  "inputs": [\r\n    { "id": 1, "name": "Дверь", "delay": 1.50 },\r\n    { "id": 2, "name": "Окно", "delay": 0.25 }\r\n  ],\r\n  "serial": 12345678901234567890\r\n}\r\n' },
})
const browser = await launchBrowser()
const view = await openPage(browser, server)
await view.page.locator('.jse-tree-mode').waitFor()
await view.page.screenshot({ path: out })
await view.close()
await browser.close()
await server.stop()
console.log('screenshot: ' + out)
