// Starts the real web server over a temporary configurations directory, and a headless
// Chromium that reaches nothing but that server.
import { spawn } from 'node:child_process'
import { mkdtemp, writeFile, readFile, readdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

export async function startServer({ selected, files = {}, backups = false }) {
  const dir = await mkdtemp(join(tmpdir(), 'vektand-e2e-'))
  for (const [name, bytes] of Object.entries(files)) await writeFile(join(dir, name + '.txt'), bytes)
  const args = [dir, selected]
  if (backups) args.push('--backups')
  const child = spawn(process.env.WEB_HARNESS, args, { stdio: ['pipe', 'pipe', 'inherit'] })
  const port = await new Promise((resolve, reject) => {
    let out = ''
    child.stdout.on('data', (chunk) => {
      out += chunk
      const match = /PORT (\d+)/.exec(out)
      if (match) resolve(Number(match[1]))
    })
    child.on('exit', (code) => reject(new Error('web_harness ended with ' + code)))
  })
  return {
    dir,
    port,
    url: `http://localhost:${port}/`,
    file: (name) => readFile(join(dir, name + '.txt')),
    backups: async () => {
      try {
        return await readdir(join(dir, 'backup'))
      } catch {
        return []
      }
    },
    async stop() {
      child.stdin.end()
      await new Promise((resolve) => child.on('close', resolve))
      await rm(dir, { recursive: true, force: true })
    },
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  })
}

// A page that records every request it makes.
export async function openPage(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } })
  const page = await context.newPage()
  const requests = []
  page.on('request', (request) => requests.push(request.url()))
  page.on('dialog', (dialog) => dialog.accept())
  await page.goto(server.url)
  return { page, requests, close: () => context.close() }
}

export const crlf = (text) => Buffer.from(text.replace(/\n/g, '\r\n'))
