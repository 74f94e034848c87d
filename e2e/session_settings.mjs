// One browser against the running station and demo (started by e2e/run.sh):
// the page asks for scan settings (grey, 150 dpi, the feeder) and follows the
// session through the station's events to "every page sent"; then another
// session asks for one PDF, which must pass `qpdf --check` with one page per
// sheet and render with pdftoppm.
//
//   DEMO_URL=http://127.0.0.1:PORT/ node session_settings.mjs chromium|firefox
import { chromium, firefox } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const browserName = process.argv[2];
const demoUrl = process.env.DEMO_URL;
const sessionsRoot = path.join(process.env.XDG_STATE_HOME, 'veltorscan');
const feederSheets = 10; // SANE's test backend
const at = { escanear: [64, 479], guardar: [480, 479] };

const launchers = {
  chromium: () =>
    chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] }),
  firefox: () =>
    firefox.launch({ channel: 'moz-firefox', executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr' }),
};

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}
const visibleWindow = (title) =>
  xdotool('search', '--onlyvisible', '--name', '^' + title.replace(/[()\\.*+?^$[\]{}|]/g, '\\$&') + '$').split('\n')[0];
const click = (windowId, [x, y]) => xdotool('mousemove', '--window', windowId, String(x), String(y), 'click', '1');

async function until(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${browserName}: timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function pageFiles(folder) {
  const files = new Map();
  let names = [];
  try {
    names = fs.readdirSync(folder).filter((name) => /^im\d{4}\.jpg$/.test(name)).sort();
  } catch {
    return files;
  }
  for (const name of names) {
    try {
      files.set(name, fs.readFileSync(path.join(folder, name)));
    } catch {
      // replaced between the listing and the read
    }
  }
  return files;
}

// Components of the first frame and the JFIF density of a JPEG stream.
function jpegFacts(bytes) {
  const facts = { dpi: 0, components: 0 };
  for (let at = 2; at + 4 <= bytes.length; ) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker === 0xe0 && bytes.toString('latin1', at + 4, at + 8) === 'JFIF' && bytes[at + 11] === 1)
      facts.dpi = bytes.readUInt16BE(at + 12);
    if (marker >= 0xc0 && marker <= 0xc3) {
      facts.components = bytes[at + 9];
      return facts;
    }
    at += 2 + length;
  }
  return facts;
}

// Opens the demo with `query`, follows the session from the page through the
// client's watchScanSession, scans the feeder and sends it. Answers what the
// page saw, the page files before the upload and the session id.
async function scanAndSend(browser, query) {
  const page = await browser.newPage();
  await page.goto(new URL(query, demoUrl).href);
  const sessionId = (await page.textContent('#session')).trim();
  const folder = path.join(sessionsRoot, sessionId);
  await page.click('#scan');
  await page.waitForSelector('#status[data-state="open"]');
  // Every status the station sends, as a page would follow them.
  await page.evaluate((id) => {
    window.seen = [];
    window.followed = import('/veltor-scanner.js').then(({ watchScanSession }) =>
      watchScanSession(id, { onChange: (status) => window.seen.push(status) }),
    );
  }, sessionId);

  const title = `Veltor Scanner (${sessionId})`;
  const windowId = await until('the window', () => visibleWindow(title));
  click(windowId, at.escanear);
  const scanned = await until(
    'the feeder pages',
    async () => {
      const files = pageFiles(folder);
      const status = await page.evaluate(
        (id) => import('/veltor-scanner.js').then(({ getSessionStatus }) => getSessionStatus(id)),
        sessionId,
      );
      return files.size === feederSheets && status.state === 'idle' ? { files, status } : null;
    },
    120000,
  );
  // One click, taken at once: the station is idle.
  click(windowId, at.guardar);
  await until('"Guardar >>" to send', () =>
    page.evaluate(() => window.seen.some((s) => s.state === 'uploading' || s.state === 'ended')),
  );
  const last = await page.evaluate(() => window.followed);
  await until('the window to hide', () => !visibleWindow(title), 60000);
  const seen = await page.evaluate(() => window.seen);
  await page.waitForSelector('#status[data-state="done"]', { timeout: 20000 });
  const statusText = await page.textContent('#status');
  await page.close();
  return { sessionId, scanned, seen, last, statusText };
}

const browser = await launchers[browserName]();
try {
  // 1. Grey, 150 dpi, feeder: negotiated with the source, one-component pages.
  const grey = await scanAndSend(browser, '?mode=gray&resolution=150&source=feeder&batch=1');
  assert.deepEqual(grey.scanned.status.applied, { resolution: 150, mode: 'gray', source: 'feeder', paper: null });
  for (const [name, bytes] of grey.scanned.files)
    assert.deepEqual(jpegFacts(bytes), { dpi: 150, components: 1 }, `${name} is a grey 150 dpi JPEG`);
  const states = grey.seen.map((s) => s.state);
  for (const state of ['idle', 'acquiring', 'uploading', 'ended'])
    assert.ok(states.includes(state), `the page saw "${state}" (${states.join(' ')})`);
  assert.deepEqual(
    { state: grey.last.state, complete: grey.last.complete, sent: grey.last.sent, failed: grey.last.failed },
    { state: 'ended', complete: true, sent: feederSheets, failed: 0 },
  );
  assert.equal(grey.statusText, `Recibidas ${feederSheets} páginas.`);
  const received = await (await fetch(new URL(`/pages?id=${grey.sessionId}`, demoUrl))).json();
  assert.deepEqual(received.map((p) => p.sentName), [...grey.scanned.files.keys()]);
  assert.deepEqual(received.map((p) => [p.page, p.pages]), received.map((_, i) => [i + 1, feederSheets]));
  for (const sent of received) {
    const bytes = Buffer.from(await (await fetch(new URL(sent.url, demoUrl))).arrayBuffer());
    assert.ok(bytes.equals(grey.scanned.files.get(sent.sentName)), `${sent.sentName} arrived byte for byte`);
  }

  // 2. One PDF of every page.
  const pdf = await scanAndSend(browser, '?format=pdf&resolution=100');
  assert.equal(pdf.last.complete, true);
  const documents = await (await fetch(new URL(`/pages?id=${pdf.sessionId}`, demoUrl))).json();
  assert.deepEqual(documents.map((d) => d.name), ['document0001.pdf']);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'veltor-pdf-'));
  try {
    const file = path.join(work, 'pages.pdf');
    fs.writeFileSync(file, Buffer.from(await (await fetch(new URL(documents[0].url, demoUrl))).arrayBuffer()));
    execFileSync('qpdf', ['--check', file], { stdio: 'ignore' });
    assert.equal(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim(), String(feederSheets));
    // Each page's JPEG is in the PDF as it was on disk.
    const whole = fs.readFileSync(file);
    for (const [name, bytes] of pdf.scanned.files) assert.ok(whole.includes(bytes), `${name} is embedded as it is`);
    execFileSync('pdftoppm', ['-r', '30', '-png', file, path.join(work, 'page')]);
    assert.equal(fs.readdirSync(work).filter((n) => n.endsWith('.png')).length, feederSheets);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`e2e settings ${browserName} ok: grey 150 dpi feeder sent through events, PDF of ${feederSheets} pages`);
} finally {
  await browser.close();
}
