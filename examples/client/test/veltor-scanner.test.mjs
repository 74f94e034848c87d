// The client against a real HTTP server on loopback that answers with the
// station's exact answers, and against ports where nothing answers.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { readFile } from 'node:fs/promises';

import {
  openScanSession,
  getSessionStatus,
  scanSessionEvents,
  watchScanSession,
  ScanError,
  ErrorCode,
  isAcceptableSessionId,
} from '../veltor-scanner.js';

const OPEN_OK = 'console.log("scan open ok")';

// Serves one scripted answer per test; records what the client asked.
let station;
let stationUrl;
let answer;
let requests = [];

before(async () => {
  station = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    if (answer.drop) {
      req.socket.destroy();
      return;
    }
    res.writeHead(answer.status, {
      'Content-Type': answer.type,
      'Access-Control-Allow-Origin': '*',
      Connection: 'close',
    });
    res.end(answer.body);
  });
  await new Promise((resolve) => station.listen(0, '127.0.0.1', resolve));
  stationUrl = `http://127.0.0.1:${station.address().port}`;
});

after(() => station.close());

// A loopback port with nothing listening on it.
async function closedPort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return `http://127.0.0.1:${port}`;
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the promise resolved');
}

describe('the station answers', () => {
  test('"scan open ok" resolves, with id and upload URL sent as they are', async () => {
    answer = { status: 200, type: 'text/javascript', body: OPEN_OK };
    requests = [];
    // Characters that the query syntax or the station's "+" rule would change.
    const id = 'Exp 7+8&a=b%20ñ';
    const upload = 'https://app.example/up?k=1&t=a b#frag';
    const session = await openScanSession(id, upload, { station: stationUrl });
    assert.deepEqual(session, { id, uploadUrl: new URL(upload).href });
    assert.equal(requests.length, 1);
    const sent = new URL(requests[0].url, stationUrl);
    assert.equal(requests[0].method, 'GET');
    assert.equal(sent.pathname, '/scan');
    assert.equal(sent.searchParams.get('id'), id);
    assert.equal(sent.searchParams.get('script'), new URL(upload).href);
    // The station never sees "+" for a space: it would read it as one.
    assert.doesNotMatch(sent.search, /\+/);
    for (const header of ['content-type', 'x-requested-with', 'authorization', 'cookie'])
      assert.equal(requests[0].headers[header], undefined, header);
  });

  const failures = [
    { what: '"ERR" for an unusable id', id: 'a/b', status: 200, type: 'text/plain', body: 'ERR', code: ErrorCode.ID_REFUSED },
    { what: '"ERR" for the id ".."', id: '..', status: 200, type: 'text/plain', body: 'ERR', code: ErrorCode.ID_REFUSED },
    { what: '"ERR" for a usable id', id: 'A17', status: 200, type: 'text/plain', body: 'ERR', code: ErrorCode.ORIGIN_REFUSED },
    {
      what: 'a 500 with the reason',
      id: 'A17',
      status: 500,
      type: 'text/html',
      body: 'Cannot create folder',
      code: ErrorCode.SESSION_FAILED,
      message: /Cannot create folder/,
    },
    // The station's own answers to a request over its limits.
    {
      what: 'a request line over the limit',
      id: 'A17',
      status: 414,
      type: 'text/plain',
      body: 'request line too long',
      code: ErrorCode.REQUEST_TOO_LARGE,
      message: /request line \(the upload URL\).*414 "request line too long"/,
    },
    {
      what: 'headers over the limit',
      id: 'A17',
      status: 431,
      type: 'text/plain',
      body: 'request header fields too large',
      code: ErrorCode.REQUEST_TOO_LARGE,
      message: /headers.*431/,
    },
    { what: 'another program', id: 'A17', status: 404, type: 'text/html', body: '<h1>Not found</h1>', code: ErrorCode.UNEXPECTED_ANSWER },
    { what: 'a 200 that is not the station', id: 'A17', status: 200, type: 'text/html', body: '<html>', code: ErrorCode.UNEXPECTED_ANSWER },
  ];
  for (const c of failures) {
    test(`${c.what} rejects with ${c.code}`, async () => {
      answer = c;
      const error = await rejection(openScanSession(c.id, 'http://app.example/up', { station: stationUrl }));
      assert.ok(error instanceof ScanError, String(error));
      assert.equal(error.code, c.code);
      if (c.message) assert.match(error.message, c.message);
    });
  }
});

describe('nothing answers', () => {
  test('a closed port rejects with unreachable', async () => {
    const error = await rejection(openScanSession('A17', 'http://app.example/up', { station: await closedPort() }));
    assert.equal(error.code, ErrorCode.UNREACHABLE);
  });

  test('a connection closed without an answer rejects with unreachable', async () => {
    answer = { drop: true };
    const error = await rejection(openScanSession('A17', 'http://app.example/up', { station: stationUrl }));
    assert.equal(error.code, ErrorCode.UNREACHABLE);
  });

  // Node has no Local Network Access: the browser's permission state is stood in for.
  const permissionStates = [
    { what: 'refused under the current name', names: { 'loopback-network': 'denied' }, code: ErrorCode.PERMISSION_DENIED },
    { what: 'refused under the first name', names: { 'local-network-access': 'denied' }, code: ErrorCode.PERMISSION_DENIED },
    { what: 'granted', names: { 'loopback-network': 'granted', 'local-network-access': 'denied' }, code: ErrorCode.UNREACHABLE },
    { what: 'unknown to the browser', names: {}, code: ErrorCode.UNREACHABLE },
  ];
  for (const c of permissionStates) {
    test(`Local Network Access ${c.what} rejects with ${c.code}`, async (t) => {
      const query = async ({ name }) => {
        if (!(name in c.names)) throw new TypeError(`unknown permission ${name}`);
        return { state: c.names[name] };
      };
      Object.defineProperty(globalThis, 'navigator', { value: { permissions: { query } }, configurable: true });
      t.after(() => delete globalThis.navigator);
      const error = await rejection(openScanSession('A17', 'http://app.example/up', { station: await closedPort() }));
      assert.equal(error.code, c.code);
    });
  }
});

describe('the caller', () => {
  test('an upload URL that is not http(s) is refused before asking', async () => {
    requests = [];
    for (const upload of ['ftp://app.example/up', 'javascript:alert(1)', '/up']) {
      const error = await rejection(openScanSession('A17', upload, { station: stationUrl }));
      assert.ok(error instanceof TypeError, `${upload}: ${error}`);
    }
    assert.equal(requests.length, 0);
  });

  test('an aborted request rejects with the signal reason', async () => {
    answer = { status: 200, type: 'text/javascript', body: OPEN_OK };
    const controller = new AbortController();
    controller.abort(new Error('page left'));
    const error = await rejection(
      openScanSession('A17', 'http://app.example/up', { station: stationUrl, signal: controller.signal }),
    );
    assert.equal(error.message, 'page left');
  });

  test('session ids follow the station rules: the table the station tests too', async () => {
    const table = await readFile(new URL('./session-ids.txt', import.meta.url), 'utf8');
    let rows = 0;
    for (const line of table.split('\n')) {
      if (line === '' || line.startsWith('#')) continue;
      const space = line.indexOf(' ');
      const verdict = line.slice(0, space);
      // Bytes that are no UTF-8 are the station's alone: no string holds them.
      if (verdict === 'refuse-bytes') continue;
      const id = decodeURIComponent(line.slice(space + 1));
      assert.equal(isAcceptableSessionId(id), verdict === 'accept', `${verdict} ${JSON.stringify(id)}`);
      rows += 1;
    }
    assert.ok(rows > 50, `${rows} rows`);
    for (const id of ['a\ud800', '\udc00b', 'x\udc00\ud800'])
      assert.ok(!isAcceptableSessionId(id), JSON.stringify(id));
    assert.ok(isAcceptableSessionId('\ud83d\ude00'));
  });

  test('an id that is not text is refused before anything is sent, by every call that takes one', async () => {
    requests = [];
    const calls = {
      openScanSession: () => openScanSession('A\ud800', 'http://app.example/up', { station: stationUrl }),
      getSessionStatus: () => getSessionStatus('A\ud800', { station: stationUrl }),
      scanSessionEvents: () => scanSessionEvents('A\ud800', { station: stationUrl }).next(),
      watchScanSession: () => watchScanSession('A\ud800', { station: stationUrl }),
    };
    for (const [name, call] of Object.entries(calls)) {
      const error = await rejection(call());
      assert.equal(error.code, ErrorCode.ID_REFUSED, name);
    }
    assert.equal(requests.length, 0);
  });
});
