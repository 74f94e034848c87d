// Veltor Scanner client: opens a scan session on the scan station of this
// computer from a web page. An ES module without dependencies; copy it next to
// your page and import it:
//
//   import { openScanSession, ScanError } from './veltor-scanner.js';
//   await openScanSession('A17', '/upload');   // the window comes up
//
// The request is a plain GET without custom headers, so the browser sends no
// preflight (the station answers none).

/** Where the station listens: loopback only, fixed port. */
export const DEFAULT_STATION = 'http://localhost:8090';

/** Codes of ScanError, one per way opening or following a session can fail. */
export const ErrorCode = Object.freeze({
  /** Nothing answered: the station is not running, or the request was cut. */
  UNREACHABLE: 'unreachable',
  /** The station took the request but was busy (a scan, an upload) for over 2 minutes. */
  STATION_BUSY: 'station-busy',
  /** The page's Content-Security-Policy does not let it connect to the station. */
  BLOCKED_BY_CSP: 'blocked-by-csp',
  /** The browser's Local Network Access permission was refused for this site. */
  PERMISSION_DENIED: 'permission-denied',
  /** The browser asked the clerk for Local Network Access and the prompt was dismissed. */
  PERMISSION_DISMISSED: 'permission-dismissed',
  /** The station answered "ERR" for an id it cannot use as a folder name. */
  ID_REFUSED: 'id-refused',
  /** The station refused this site: its settings do not allow it. */
  ORIGIN_REFUSED: 'origin-refused',
  /** The station did not take a scan setting (the message names it). */
  BAD_SETTING: 'bad-setting',
  /** The station could not open the session; the message is its reason. */
  SESSION_FAILED: 'session-failed',
  /** The station answered 414 or 431: the upload URL or the request's headers are too long for it. */
  REQUEST_TOO_LARGE: 'request-too-large',
  /** Something else answers on the station's port. */
  UNEXPECTED_ANSWER: 'unexpected-answer',
});

/** What to do about each code, for the page to show or log. */
export const ErrorAdvice = Object.freeze({
  unreachable: 'Ask the clerk to start Veltor Scanner (menu entry; it also starts with the desktop).',
  'station-busy': 'The station is busy with a scan or an upload: let the clerk finish it, then try again.',
  'blocked-by-csp': "Add http://localhost:8090 to the page's Content-Security-Policy connect-src.",
  'permission-denied':
    "Allow local network access for this site in the browser's site settings, or have the administrator pre-grant it.",
  'permission-dismissed': 'Try again and answer "Allow" when the browser asks about devices on the local network.',
  'id-refused': 'Use session ids of letters, digits, "-" and "_".',
  'origin-refused': "Have the administrator add this site's origin to the station's origins setting.",
  'bad-setting': 'Send only the values the station takes (see the message).',
  'session-failed': 'Show the message; the clerk can try again.',
  'request-too-large':
    "Shorten the upload URL (the station takes a request line of 16 KiB) or the site's cookies for localhost.",
  'unexpected-answer': 'Another program holds port 8090: find and stop it.',
});

export class ScanError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'ScanError';
    this.code = code;
    this.advice = ErrorAdvice[code] ?? '';
  }
}

// The station drops a /scan that waited this long behind a busy session.
const BUSY_LIMIT_MS = 120000;

const OPEN_OK = 'console.log("scan open ok")';

/** The longest session id, in UTF-16 code units (what `length` counts). */
export const MAX_SESSION_ID_LENGTH = 100;

// Windows device names, alone or before an extension, in any case ("nul.txt",
// "Com1 .log"): the part before the first "." without its trailing spaces.
const DEVICE_NAME = /^(con|prn|aux|nul|conin\$|conout\$|(com|lpt)[0-9\u00b9\u00b2\u00b3]) *(\.|$)/i;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

// The id as a URL parameter. An id that is not text at all (a lone
// surrogate) cannot even be sent.
function idParameter(id) {
  if (LONE_SURROGATE.test(String(id)))
    throw new ScanError(ErrorCode.ID_REFUSED, `the session id ${JSON.stringify(String(id))} is not text`);
  return `id=${encodeURIComponent(String(id))}`;
}

/**
 * Whether the station takes `id` as a session id. The id becomes the name of
 * the session's folder on the clerk's computer, so the station refuses (with
 * "ERR", on Linux and Windows alike) an id that
 * - is empty, "." or "..";
 * - holds \ / : < > " | ? *, a control character (U+0000 to U+001F, U+007F)
 *   or a lone surrogate (it could not be sent as UTF-8);
 * - ends in "." or " " (Windows drops them: "A17." would be the folder of "A17");
 * - is a device name of Windows, alone or before an extension, in any case:
 *   CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 (also with
 *   ¹ ² ³), as "nul.txt" or "Com1";
 * - is longer than MAX_SESSION_ID_LENGTH (100) UTF-16 code units, so that its
 *   page files' paths stay within what Windows allows.
 * The station holds the same rule (its tests and these run one table of ids,
 * test/session-ids.txt). Ids of letters, digits, "-" and "_" are always taken.
 */
export function isAcceptableSessionId(id) {
  return (
    typeof id === 'string' &&
    id !== '' &&
    id !== '.' &&
    id !== '..' &&
    id.length <= MAX_SESSION_ID_LENGTH &&
    !/[\\/:<>"|?*\u0000-\u001f\u007f]/.test(id) &&
    !/[. ]$/.test(id) &&
    !LONE_SURROGATE.test(id) &&
    !DEVICE_NAME.test(id)
  );
}

function absoluteUploadUrl(uploadUrl) {
  const base = globalThis.document?.baseURI ?? globalThis.location?.href;
  let url;
  try {
    url = base === undefined ? new URL(uploadUrl) : new URL(uploadUrl, base);
  } catch {
    throw new TypeError(`upload URL ${uploadUrl} is not a URL`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    throw new TypeError(`upload URL ${url.href} is not http or https`);
  return url.href;
}

// Chrome 145 and later name the permission for localhost "loopback-network";
// 142 to 144 call it "local-network-access". Other browsers know neither.
async function localNetworkAccessState() {
  const permissions = globalThis.navigator?.permissions;
  if (typeof permissions?.query !== 'function') return undefined;
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      return (await permissions.query({ name })).state;
    } catch {
      // not a permission this browser knows
    }
  }
  return undefined;
}

function servedFromThisComputer() {
  const host = globalThis.location?.hostname;
  if (host === undefined) return true;
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127\./.test(host);
}

// Listens for the Content-Security-Policy refusing a request to `origin`
// while `work` runs; answers whether it did.
async function watchPolicy(origin, work) {
  const doc = globalThis.document;
  let blocked = false;
  const listener = (event) => {
    if (event.effectiveDirective?.startsWith('connect-src') && String(event.blockedURI).startsWith(origin))
      blocked = true;
  };
  doc?.addEventListener?.('securitypolicyviolation', listener);
  try {
    return await work(() => blocked);
  } finally {
    doc?.removeEventListener?.('securitypolicyviolation', listener);
  }
}

// Why a fetch to the station failed, as closely as the browser lets us tell.
async function failureOf(error, origin, { signal, started, blocked }) {
  if (signal?.aborted) return signal.reason;
  // The violation event is queued as a task: give it a turn.
  await new Promise((resolve) => setTimeout(resolve, 0));
  if (blocked())
    return new ScanError(ErrorCode.BLOCKED_BY_CSP, `the page's Content-Security-Policy blocks ${origin}`, {
      cause: error,
    });
  const lna = await localNetworkAccessState();
  if (lna === 'denied')
    return new ScanError(
      ErrorCode.PERMISSION_DENIED,
      'the browser does not let this site reach the scan station (Local Network Access was refused)',
      { cause: error },
    );
  // A page of this computer is not asked; elsewhere a prompt still open after
  // the failure was dismissed or ignored.
  if (lna === 'prompt' && !servedFromThisComputer())
    return new ScanError(
      ErrorCode.PERMISSION_DISMISSED,
      'the browser asked whether this site may reach the scan station and got no answer',
      { cause: error },
    );
  if (Date.now() - started >= BUSY_LIMIT_MS)
    return new ScanError(ErrorCode.STATION_BUSY, 'the scan station stayed busy for over 2 minutes', {
      cause: error,
    });
  return new ScanError(ErrorCode.UNREACHABLE, `the scan station does not answer at ${origin}: is it running?`, {
    cause: error,
  });
}

// A GET to the station with only CORS-safe settings: no headers of our own,
// no credentials, so no preflight.
async function stationFetch(url, signal) {
  return watchPolicy(url.origin, async (blocked) => {
    const started = Date.now();
    try {
      return await fetch(url, { method: 'GET', mode: 'cors', credentials: 'omit', cache: 'no-store', redirect: 'error', signal });
    } catch (error) {
      throw await failureOf(error, url.origin, { signal, started, blocked });
    }
  });
}

const SETTINGS = {
  resolution: (v) => Number.isInteger(v) && v >= 50 && v <= 1200,
  mode: (v) => ['color', 'gray', 'bw'].includes(v),
  source: (v) => ['flatbed', 'feeder', 'duplex'].includes(v),
  paper: (v) => ['a4', 'a5', 'letter', 'legal'].includes(v),
  ui: (v) => typeof v === 'boolean',
  quality: (v) => Number.isInteger(v) && v >= 10 && v <= 100,
  format: (v) => ['jpeg', 'pdf'].includes(v),
  batch: (v) => typeof v === 'boolean',
};

// The /scan parameters of `settings`; a TypeError names a value the station would refuse.
function settingParameters(settings = {}) {
  const pairs = [];
  for (const [name, value] of Object.entries(settings)) {
    if (value === undefined) continue;
    const valid = SETTINGS[name];
    if (!valid) throw new TypeError(`unknown scan setting ${name}`);
    if (!valid(value)) throw new TypeError(`scan setting ${name} cannot be ${JSON.stringify(value)}`);
    pairs.push(`${name}=${encodeURIComponent(typeof value === 'boolean' ? (value ? '1' : '0') : String(value))}`);
  }
  return pairs;
}

/**
 * Opens (or resumes) the scan session `id` on the station; "Guardar >>" will
 * post its pages to `uploadUrl` (relative URLs are taken against the page).
 * `options.settings` may ask for resolution (dpi), mode ("color", "gray",
 * "bw"), source ("flatbed", "feeder", "duplex"), paper ("a4", "a5", "letter",
 * "legal"), ui (the scanner's own window), quality (JPEG, 10 to 100), format
 * ("jpeg" or "pdf") and batch (page and pages fields with each page).
 * Resolves when the station took the request (its window comes up about
 * 100 ms later); rejects with a ScanError whose `code` says why not, with a
 * TypeError for an upload URL that is not http(s) or a setting the station
 * would refuse, and with the signal's reason when `options.signal` aborts.
 */
export async function openScanSession(id, uploadUrl, options = {}) {
  const { station = DEFAULT_STATION, signal, settings } = options;
  const script = absoluteUploadUrl(uploadUrl);
  const url = new URL('/scan', station);
  url.search = [idParameter(id), `script=${encodeURIComponent(script)}`, ...settingParameters(settings)].join('&');

  const answer = await stationFetch(url, signal);
  let body;
  try {
    body = await answer.text();
  } catch (error) {
    throw await failureOf(error, url.origin, { signal, started: Date.now(), blocked: () => false });
  }

  if (answer.status === 200 && body === OPEN_OK) return { id: String(id), uploadUrl: script };
  if (isTooLarge(answer.status)) throw tooLarge(answer.status, body);
  if (answer.status === 200 && body === 'ERR') {
    if (!isAcceptableSessionId(String(id)))
      throw new ScanError(ErrorCode.ID_REFUSED, `the scan station refused the session id ${JSON.stringify(String(id))}`);
    throw new ScanError(ErrorCode.ORIGIN_REFUSED, 'the scan station does not take requests from this site');
  }
  if (answer.status === 400) throw new ScanError(ErrorCode.BAD_SETTING, `the scan station refused a setting: ${body}`);
  if (answer.status === 500)
    throw new ScanError(ErrorCode.SESSION_FAILED, `the scan station could not open the session: ${body}`);
  throw unexpected(url, answer.status, body);
}

// 414: the request line (the upload URL) is over the station's limit; 431: the headers.
function isTooLarge(status) {
  return status === 414 || status === 431;
}

function tooLarge(status, body) {
  const what = status === 414 ? 'the request line (the upload URL)' : "the request's headers";
  return new ScanError(
    ErrorCode.REQUEST_TOO_LARGE,
    `the scan station refused ${what} as too long: ${status} ${JSON.stringify(String(body).slice(0, 80))}`,
  );
}

function unexpected(url, status, body) {
  return new ScanError(
    ErrorCode.UNEXPECTED_ANSWER,
    `${url.origin} answered ${status} ${JSON.stringify(String(body).slice(0, 80))}, not as a scan station`,
  );
}

// A JSON answer of /version or /status, or the ScanError it stands for.
async function stationJson(url, signal) {
  const answer = await stationFetch(url, signal);
  const body = await answer.text();
  if (isTooLarge(answer.status)) throw tooLarge(answer.status, body);
  let json;
  try {
    json = JSON.parse(body);
  } catch {
    throw unexpected(url, answer.status, body);
  }
  if (answer.status === 403) throw new ScanError(ErrorCode.ORIGIN_REFUSED, 'the scan station does not take requests from this site');
  if (answer.status === 400) throw new ScanError(ErrorCode.ID_REFUSED, `the scan station refused the session id: ${json.message}`);
  if (answer.status !== 200) throw unexpected(url, answer.status, body);
  return json;
}

/**
 * Whether the station runs on this computer, and which: resolves with
 * { installed: true, name, version, protocol } or { installed: false, code,
 * message, advice } (never rejects, except with the signal's reason).
 */
export async function detectStation(options = {}) {
  const { station = DEFAULT_STATION, signal } = options;
  try {
    const json = await stationJson(new URL('/version', station), signal);
    if (typeof json.version !== 'string' || typeof json.protocol !== 'number')
      throw unexpected(new URL(station), 200, JSON.stringify(json));
    return { installed: true, name: json.name, version: json.version, protocol: json.protocol };
  } catch (error) {
    if (!(error instanceof ScanError)) throw error;
    return { installed: false, code: error.code, message: error.message, advice: error.advice };
  }
}

/** The status of session `id` now (see the README for its fields). */
export async function getSessionStatus(id, options = {}) {
  const { station = DEFAULT_STATION, signal } = options;
  const url = new URL('/status', station);
  url.search = idParameter(id);
  return stationJson(url, signal);
}

// The events of one text/event-stream body: yields the data of each "status" event.
async function* statusEvents(body) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffer += value.replace(/\r\n?/g, '\n');
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        let event = 'message';
        const data = [];
        for (const line of block.split('\n')) {
          if (line.startsWith('event:')) event = line.slice(6).trim();
          else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
        }
        if (event === 'status' && data.length) yield JSON.parse(data.join('\n'));
      }
    }
  } finally {
    reader.releaseLock();
  }
}

/**
 * The statuses of session `id` as they change, from the station's event
 * stream (reconnecting when it is cut), until the session is no longer open:
 * the last one yielded says how it ended (state "ended", `complete` true when
 * every page was sent).
 */
export async function* scanSessionEvents(id, options = {}) {
  const { station = DEFAULT_STATION, signal } = options;
  const url = new URL('/events', station);
  url.search = idParameter(id);
  for (let attempt = 0; ; ) {
    let answer;
    try {
      answer = await stationFetch(url, signal);
    } catch (error) {
      // The station restarts now and then (an update, a log-in): wait for it a little.
      if (error instanceof ScanError && error.code === ErrorCode.UNREACHABLE && attempt++ < 5) {
        await new Promise((resolve) => setTimeout(resolve, 2000));
        continue;
      }
      throw error;
    }
    if (answer.status === 503 && attempt++ < 5) {
      // Too many streams open at the station: wait a little, as it asks.
      await answer.text();
      await new Promise((resolve) => setTimeout(resolve, 5000));
      continue;
    }
    if (answer.status !== 200 || !answer.headers.get('content-type')?.startsWith('text/event-stream')) {
      const body = await answer.text();
      if (answer.status === 403) throw new ScanError(ErrorCode.ORIGIN_REFUSED, 'the scan station does not take requests from this site');
      if (answer.status === 400) throw new ScanError(ErrorCode.ID_REFUSED, 'the scan station refused the session id');
      if (isTooLarge(answer.status)) throw tooLarge(answer.status, body);
      throw unexpected(url, answer.status, body);
    }
    let last;
    try {
      for await (const status of statusEvents(answer.body)) {
        attempt = 0;
        last = status;
        yield status;
      }
    } catch (error) {
      if (signal?.aborted) throw signal.reason;
      // A cut stream is taken up again below.
    }
    if (last && !last.open) return;
  }
}

/**
 * Follows session `id`: `onChange(status)` runs for every change; resolves
 * with the last status once the session is no longer open.
 */
export async function watchScanSession(id, { onChange, ...options } = {}) {
  let last;
  for await (const status of scanSessionEvents(id, options)) {
    last = status;
    onChange?.(status);
  }
  return last;
}
