// A real page calls /scan, the window comes up, a click on "Guardar >>" in the
// window sends the pages to the demo web app, and the window goes back to the
// tray. Run by e2e/run.sh, which starts Xvfb, the demo and the program and
// passes their whereabouts in the environment.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

const demoUrl = process.env.DEMO_URL;
const cacheHome = process.env.XDG_CACHE_HOME;
const pagesDir = process.env.SAMPLE_PAGES;

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

async function until(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox'],
});
try {
  const page = await browser.newPage();
  await page.goto(demoUrl);
  const sessionId = (await page.textContent('#session')).trim();
  assert.match(sessionId, /^demo-/);

  // First request: the session opens (with an empty folder) and the window comes up.
  await page.click('#scan');
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('abierto'));
  const title = `Veltor Scanner (${sessionId})`;
  const windowId = await until('the window', () =>
    xdotool('search', '--onlyvisible', '--name', title.replace(/[()]/g, '\\$&')));

  // Capture is not part of this build yet: two pages are laid into the session
  // folder as a scan would leave them, and the page asks again, which resumes
  // the session and loads them.
  const folder = path.join(cacheHome, 'veltorscan', sessionId);
  assert.ok(fs.existsSync(folder), `session folder ${folder}`);
  for (const name of ['im0000.jpg', 'im0001.jpg'])
    fs.copyFileSync(path.join(pagesDir, 'page.jpg'), path.join(folder, name));
  await page.evaluate(() => (document.querySelector('#status').textContent = ''));
  await page.click('#scan');
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('abierto'));

  // "Guardar >>": 432,13 in the 62 px button bar at the bottom of the 543 x 510
  // client area; its middle is clicked.
  await new Promise((r) => setTimeout(r, 300));
  xdotool('mousemove', '--window', windowId.split('\n')[0], '480', '479', 'click', '1');

  const received = await until('the pages at the demo', async () => {
    const reply = await fetch(new URL(`/pages?id=${sessionId}`, demoUrl));
    const pages = await reply.json();
    return pages.length === 2 ? pages : null;
  });
  assert.equal(received.length, 2);

  // Every page went through: the window closed to the tray and the folder is gone.
  await until('the window to hide', () => !xdotool('search', '--onlyvisible', '--name', title.replace(/[()]/g, '\\$&')));
  await until('the session folder to go', () => !fs.existsSync(folder));
  await page.waitForFunction(() => document.querySelectorAll('#pages figure').length === 2, null, {
    timeout: 10000,
  });
  console.log(`e2e ok: session ${sessionId}, ${received.length} pages received`);
} finally {
  await browser.close();
}
