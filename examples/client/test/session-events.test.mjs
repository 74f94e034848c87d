// The client's station questions (/version, /status, /events) and scan
// settings against a loopback server that answers as the station does; the
// browser tests run them against the real station.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import {
  detectStation,
  getSessionStatus,
  openScanSession,
  scanSessionEvents,
  watchScanSession,
  ErrorCode,
} from '../veltor-scanner.js';

const status = (fields) => ({ id: 'A17', known: true, open: true, pages: 0, state: 'idle', sent: 0, failed: 0, error: null, complete: false, ...fields });

let server;
let station;
let handler;

before(async () => {
  server = http.createServer((req, res) => handler(req, res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  station = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

function json(res, code, body) {
  res.writeHead(code, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
  res.end(JSON.stringify(body));
}

describe('detectStation', () => {
  const cases = [
    { what: 'a station', reply: (res) => json(res, 200, { name: 'Veltor Scanner', version: '1.1.0', protocol: 2 }), want: { installed: true, name: 'Veltor Scanner', version: '1.1.0', protocol: 2 } },
    { what: 'a refused site', reply: (res) => json(res, 403, { error: 'origin-refused', message: 'no' }), want: { installed: false, code: ErrorCode.ORIGIN_REFUSED } },
    { what: 'another program', reply: (res) => res.end('<html>'), want: { installed: false, code: ErrorCode.UNEXPECTED_ANSWER } },
  ];
  for (const { what, reply, want } of cases)
    test(what, async () => {
      handler = (req, res) => (req.url === '/version' ? reply(res) : res.end('ERR'));
      const got = await detectStation({ station });
      for (const [key, value] of Object.entries(want)) assert.equal(got[key], value, key);
      if (!got.installed) assert.ok(got.advice.length > 0);
    });

  test('nothing listening', async () => {
    const probe = http.createServer();
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const port = probe.address().port;
    await new Promise((resolve) => probe.close(resolve));
    const got = await detectStation({ station: `http://127.0.0.1:${port}` });
    assert.equal(got.code, ErrorCode.UNREACHABLE);
  });
});

test('getSessionStatus asks for the id and gives the JSON', async () => {
  let asked;
  handler = (req, res) => {
    asked = req.url;
    json(res, 200, status({ pages: 3 }));
  };
  const got = await getSessionStatus('A 17', { station });
  assert.equal(asked, '/status?id=A%2017');
  assert.equal(got.pages, 3);
});

describe('scan settings', () => {
  test('go as /scan parameters, booleans as 0 and 1', async () => {
    let asked;
    handler = (req, res) => {
      asked = new URL(req.url, station).searchParams;
      res.writeHead(200, { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' });
      res.end('console.log("scan open ok")');
    };
    await openScanSession('A17', 'http://app.example/up', {
      station,
      settings: { resolution: 150, mode: 'gray', source: 'feeder', paper: 'a4', ui: false, quality: 80, format: 'pdf', batch: true },
    });
    assert.deepEqual(Object.fromEntries(asked), {
      id: 'A17', script: 'http://app.example/up', resolution: '150', mode: 'gray', source: 'feeder', paper: 'a4', ui: '0', quality: '80', format: 'pdf', batch: '1',
    });
  });

  const refused = [{ resolution: 20 }, { mode: 'sepia' }, { quality: 101 }, { format: 'tiff' }, { colour: 'x' }];
  for (const settings of refused)
    test(`${JSON.stringify(settings)} is refused before asking`, async () => {
      handler = () => assert.fail('asked the station');
      await assert.rejects(openScanSession('A17', 'http://app.example/up', { station, settings }), TypeError);
    });

  test("the station's 400 is bad-setting", async () => {
    handler = (req, res) => {
      res.writeHead(400, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      res.end('resolution: expected a whole number from 50 to 1200');
    };
    await assert.rejects(openScanSession('A17', 'http://app.example/up', { station }), { code: ErrorCode.BAD_SETTING });
  });
});

describe('events', () => {
  test('every status in order, events split across reads, until the session is no longer open', async () => {
    const sent = [status({ pages: 0 }), status({ state: 'acquiring' }), status({ pages: 2, state: 'uploading' }), status({ open: false, state: 'ended', sent: 2, complete: true })];
    handler = async (req, res) => {
      assert.equal(new URL(req.url, station).pathname, '/events');
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Access-Control-Allow-Origin': '*' });
      const text = 'retry: 2000\n\n:\n\n' + sent.map((s) => `event: status\ndata: ${JSON.stringify(s)}\n\n`).join('');
      // Cut mid-line and mid-event, as a network may.
      for (let at = 0; at < text.length; at += 7) {
        res.write(text.slice(at, at + 7));
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      res.end();
    };
    const seen = [];
    const last = await watchScanSession('A17', { station, onChange: (s) => seen.push(s) });
    assert.deepEqual(seen, sent);
    assert.deepEqual(last, sent.at(-1));
  });

  test('a stream cut while the session is open is taken up again', async () => {
    let connections = 0;
    handler = (req, res) => {
      connections += 1;
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Access-Control-Allow-Origin': '*' });
      const s = connections === 1 ? status({ pages: 1 }) : status({ open: false, state: 'ended', complete: true });
      res.end(`event: status\ndata: ${JSON.stringify(s)}\n\n`);
    };
    const states = [];
    for await (const s of scanSessionEvents('A17', { station })) states.push(s.state);
    assert.deepEqual(states, ['idle', 'ended']);
    assert.equal(connections, 2);
  });
});
