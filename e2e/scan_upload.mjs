// One browser against the running station and demo (started by e2e/run.sh):
// the page opens a session through the JavaScript client, xdotool scans the
// feeder, turns the last page, deletes the one before it and presses
// "Guardar >>"; the demo must receive exactly the remaining pages in order,
// byte for byte as they were in the session folder before the upload.
//
//   DEMO_URL=http://127.0.0.1:PORT/ node scan_upload.mjs chromium|firefox
import { chromium, firefox } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import assert from 'node:assert/strict';

const browserName = process.argv[2];
const demoUrl = process.env.DEMO_URL;
const sessionsRoot = path.join(process.env.XDG_STATE_HOME, 'veltorscan');
const feederSheets = 10; // SANE's test backend

// Window layout at 96 dpi (Xvfb): a 543 x 510 client area, the title row on
// top, the 62 px button bar at the bottom.
const at = {
  escanear: [64, 479],
  guardar: [480, 479],
  previous: [27, 20], // "<<"
  preview: [271, 244],
  trash: [32, 417],
};

const launchers = {
  chromium: () =>
    chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] }),
  // Debian's Firefox ESR through its WebDriver BiDi support ("moz-" channels).
  firefox: () =>
    firefox.launch({ channel: 'moz-firefox', executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr' }),
};

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return ''; // xdotool search exits 1 when nothing matches
  }
}

function visibleWindow(title) {
  const pattern = '^' + title.replace(/[()\\.*+?^$[\]{}|]/g, '\\$&') + '$';
  return xdotool('search', '--onlyvisible', '--name', pattern).split('\n')[0];
}

function click(windowId, [x, y]) {
  xdotool('mousemove', '--window', windowId, String(x), String(y), 'click', '1');
}

async function until(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${browserName}: timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The page files of the session folder: name -> bytes.
function pageFiles(folder) {
  const files = new Map();
  let names = [];
  try {
    names = fs.readdirSync(folder).filter((name) => /^im\d{4}\.jpg$/.test(name)).sort();
  } catch {
    return files; // not made yet
  }
  for (const name of names) {
    try {
      files.set(name, fs.readFileSync(path.join(folder, name)));
    } catch {
      // replaced or removed between the listing and the read; the caller asks again
    }
  }
  return files;
}

function changes(before, after) {
  const changed = [...after.keys()].filter((name) => before.has(name) && !before.get(name).equals(after.get(name)));
  const gone = [...before.keys()].filter((name) => !after.has(name));
  const added = [...after.keys()].filter((name) => !before.has(name));
  return { changed, gone, added };
}

// The width and height a baseline or progressive JPEG's frame header gives.
function jpegSize(bytes) {
  for (let at = 2; at + 9 < bytes.length; ) {
    if (bytes[at] !== 0xff) throw new Error('not a JPEG marker');
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

// The session's state as the station reports it to a page.
function stationState(page, id) {
  return page.evaluate(
    (id) => import('/veltor-scanner.js').then(({ getSessionStatus }) => getSessionStatus(id)).then((s) => s.state),
    id,
  );
}

// One click, then the folder's change once the station is idle again.
async function clickAndWaitForChange(what, page, sessionId, windowId, spot, folder, before, answerBox) {
  click(windowId, spot);
  return until(
    what,
    async () => {
      if (answerBox) answerBox();
      const now = pageFiles(folder);
      const delta = changes(before, now);
      if (!(delta.changed.length || delta.gone.length || delta.added.length)) return null;
      return (await stationState(page, sessionId)) === 'idle' ? { now, delta } : null;
    },
    40000,
  );
}

// Another site that serves the client: on the public address, Chromium's
// Local Network Access keeps its page from reaching localhost; on loopback,
// the station's origins setting (the demo only) refuses it.
async function otherSite(address) {
  const client = fs.readFileSync(new URL('../examples/client/veltor-scanner.js', import.meta.url));
  const server = http.createServer((req, res) => {
    const script = req.url === '/veltor-scanner.js';
    res.writeHead(200, { 'Content-Type': script ? 'text/javascript' : 'text/html' });
    res.end(script ? client : '<!doctype html><title>public</title>');
  });
  await new Promise((resolve) => server.listen(0, address, resolve));
  return { url: `http://${address}:${server.address().port}/`, close: () => server.close() };
}

const browser = await launchers[browserName]();
try {
  const refusals = [{ address: '127.0.0.1', code: 'origin-refused' }];
  if (browserName === 'chromium') refusals.push({ address: process.env.PUBLIC_ADDRESS, code: 'permission-denied' });
  for (const { address, code } of refusals) {
    const site = await otherSite(address);
    const page = await browser.newPage();
    await page.goto(site.url);
    const got = await page.evaluate(async () => {
      const { openScanSession } = await import('/veltor-scanner.js');
      return openScanSession('A17', '/upload').then(() => 'opened', (error) => error.code);
    });
    assert.equal(got, code, `a page of ${site.url}`);
    await page.close();
    site.close();
  }

  const page = await browser.newPage();
  await page.goto(demoUrl);
  const sessionId = (await page.textContent('#session')).trim();
  const folder = path.join(sessionsRoot, sessionId);

  // The client's errors from the real station and from a port nobody holds.
  const codes = await page.evaluate(async () => {
    const { openScanSession } = await import('/veltor-scanner.js');
    const code = (promise) => promise.then(() => 'opened', (error) => error.code);
    return {
      refusedId: await code(openScanSession('a:b', '/upload')),
      noStation: await code(openScanSession('A17', '/upload', { station: 'http://localhost:8091' })),
    };
  });
  assert.deepEqual(codes, { refusedId: 'id-refused', noStation: 'unreachable' });

  await page.click('#scan');
  await page.waitForSelector('#status[data-state="open"]');
  const title = `Veltor Scanner (${sessionId})`;
  const windowId = await until('the window', () => visibleWindow(title));

  // "Escanear": the whole feeder, one page file per sheet.
  click(windowId, at.escanear);
  const scanned = await until(
    'the feeder pages',
    async () => {
      const files = pageFiles(folder);
      return files.size === feederSheets && (await stationState(page, sessionId)) === 'idle' ? files : null;
    },
    120000,
  );

  // A click on the picture turns the page shown, the last one scanned, once:
  // a quarter turn swaps its width and height (a second turn would not).
  const turn = await clickAndWaitForChange('the page to turn', page, sessionId, windowId, at.preview, folder, scanned);
  const lastName = [...scanned.keys()].at(-1);
  assert.deepEqual(turn.delta, { changed: [lastName], gone: [], added: [] });
  const [upright, turned] = [jpegSize(scanned.get(lastName)), jpegSize(turn.now.get(lastName))];
  assert.notEqual(upright.width, upright.height, 'a square page shows no turn');
  assert.deepEqual(turned, { width: upright.height, height: upright.width }, 'the page turned a quarter');

  // "<<" then the trash icon: the page before it goes after the confirmation.
  click(windowId, at.previous);
  const answerBox = () => {
    const box = visibleWindow('Atención');
    if (box) xdotool('windowfocus', '--sync', box, 'key', '--clearmodifiers', 'Return');
  };
  const removal = await clickAndWaitForChange('the page to go', page, sessionId, windowId, at.trash, folder, turn.now, answerBox);
  const doomedName = [...scanned.keys()].at(-2);
  assert.deepEqual(removal.delta, { changed: [], gone: [doomedName], added: [] });
  const expected = removal.now;

  // "Guardar >>": every page goes to the demo, then the window hides and the
  // session folder goes.
  click(windowId, at.guardar);
  await until('the window to hide', () => !visibleWindow(title), 60000);
  await until('the session folder to go', () => !fs.existsSync(folder));

  const received = await (await fetch(new URL(`/pages?id=${sessionId}`, demoUrl))).json();
  assert.deepEqual(
    received.map((p) => p.sentName),
    [...expected.keys()],
    'the demo got the remaining pages in order',
  );
  for (const [i, sent] of received.entries()) {
    const bytes = Buffer.from(await (await fetch(new URL(sent.url, demoUrl))).arrayBuffer());
    assert.ok(bytes.equals(expected.get(sent.sentName)), `${sent.sentName} arrived byte for byte (page ${i + 1})`);
  }

  // The page shows what came and says it is over.
  await page.waitForSelector('#status[data-state="done"]', { timeout: 20000 });
  assert.equal(await page.textContent('#status'), `Recibidas ${expected.size} páginas.`);
  assert.equal(await page.locator('#pages figure').count(), expected.size);
  console.log(`e2e ${browserName} ok: ${feederSheets} scanned, 1 turned, 1 deleted, ${received.length} received`);
} finally {
  await browser.close();
}
