// Local Network Access as offices meet it (Chromium): pages of a site the
// browser takes for a public one (--ip-address-space-overrides; loopback http
// is a secure context, as https is) reach the station only with the clerk's
// or the administrator's permission. A refused prompt gives the client's
// permission-denied; the managed policy LoopbackNetworkAllowedForUrls for the
// demo's origin (written by e2e/run.sh) lets its page open and follow a session.
//
//   DEMO_URL=http://127.0.0.1:PORT/ OTHER_URL=http://127.0.0.2:PORT/ node local_network_access.mjs
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';

const demo = new URL(process.env.DEMO_URL);
const other = new URL(process.env.OTHER_URL);
const overrides = [demo, other].map((url) => `${url.hostname}:${url.port}=public`).join(',');

async function launch(extra = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', `--ip-address-space-overrides=${overrides}`, ...extra],
  });
}

// A page of `url` asks for a session; answers the client's outcome.
async function openFrom(browser, url) {
  const page = await browser.newPage();
  await page.goto(url.href);
  const outcome = await page.evaluate(async () => {
    const client = await import('/veltor-scanner.js');
    const id = 'lna-' + Math.random().toString(36).slice(2, 8);
    try {
      await client.openScanSession(id, '/upload');
    } catch (error) {
      return { code: error.code, advice: error.advice };
    }
    const info = await client.detectStation();
    const status = await client.getSessionStatus(id);
    return { opened: true, installed: info.installed, open: status.open, state: status.state };
  });
  await page.close();
  return outcome;
}

// The clerk refuses the prompt: the site that no policy names is kept out.
const refusing = await launch(['--deny-permission-prompts']);
try {
  const refused = await openFrom(refusing, other);
  assert.equal(refused.code, 'permission-denied', JSON.stringify(refused));
  assert.match(refused.advice, /local network/);
} finally {
  await refusing.close();
}

// The administrator's policy lets the demo's origin in without a prompt.
const allowing = await launch(['--deny-permission-prompts']);
try {
  const allowed = await openFrom(allowing, demo);
  assert.deepEqual(allowed, { opened: true, installed: true, open: true, state: 'idle' });
} finally {
  await allowing.close();
}
console.log('e2e local network access ok: refused without the policy, a working flow with it');
