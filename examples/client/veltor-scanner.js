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

/** Codes of ScanError, one per way opening a session can fail. */
export const ErrorCode = Object.freeze({
  /** Nothing answered: the station is not running, or the request was cut. */
  UNREACHABLE: 'unreachable',
  /** The browser's Local Network Access permission was refused for this site. */
  PERMISSION_DENIED: 'permission-denied',
  /** The station answered "ERR" for an id it cannot use as a folder name. */
  ID_REFUSED: 'id-refused',
  /** The station answered "ERR" for a usable id: its settings do not allow this site. */
  ORIGIN_REFUSED: 'origin-refused',
  /** The station could not open the session; the message is its reason. */
  SESSION_FAILED: 'session-failed',
  /** Something else answers on the station's port. */
  UNEXPECTED_ANSWER: 'unexpected-answer',
});

export class ScanError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'ScanError';
    this.code = code;
  }
}

const OPEN_OK = 'console.log("scan open ok")';

/**
 * Whether the station takes `id` as a session id: it becomes a folder name,
 * so it may not be empty, "." or "..", nor hold \ / : < > " | ? * or control
 * characters.
 */
export function isAcceptableSessionId(id) {
  return (
    typeof id === 'string' &&
    id !== '' &&
    id !== '.' &&
    id !== '..' &&
    !/[\\/:<>"|?*\u0000-\u001f\u007f]/.test(id)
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
async function localNetworkAccessDenied() {
  const permissions = globalThis.navigator?.permissions;
  if (typeof permissions?.query !== 'function') return false;
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      return (await permissions.query({ name })).state === 'denied';
    } catch {
      // not a permission this browser knows
    }
  }
  return false;
}

/**
 * Opens (or resumes) the scan session `id` on the station; "Guardar >>" will
 * post its pages to `uploadUrl` (relative URLs are taken against the page).
 * Resolves when the station took the request (its window comes up about
 * 100 ms later); rejects with a ScanError whose `code` says why not, with a
 * TypeError for an upload URL that is not http(s), and with the signal's
 * reason when `options.signal` aborts.
 */
export async function openScanSession(id, uploadUrl, options = {}) {
  const { station = DEFAULT_STATION, signal } = options;
  const script = absoluteUploadUrl(uploadUrl);
  const url = new URL('/scan', station);
  url.search = `id=${encodeURIComponent(String(id))}&script=${encodeURIComponent(script)}`;

  let answer;
  let body;
  try {
    // Only CORS-safe settings: no headers of our own, no credentials.
    answer = await fetch(url, {
      method: 'GET',
      mode: 'cors',
      credentials: 'omit',
      cache: 'no-store',
      redirect: 'error',
      signal,
    });
    body = await answer.text();
  } catch (error) {
    if (signal?.aborted) throw signal.reason;
    if (await localNetworkAccessDenied())
      throw new ScanError(
        ErrorCode.PERMISSION_DENIED,
        'the browser does not let this site reach the scan station (Local Network Access was refused)',
        { cause: error },
      );
    throw new ScanError(
      ErrorCode.UNREACHABLE,
      `the scan station does not answer at ${url.origin}: is it running?`,
      { cause: error },
    );
  }

  if (answer.status === 200 && body === OPEN_OK) return { id: String(id), uploadUrl: script };
  if (answer.status === 200 && body === 'ERR') {
    if (!isAcceptableSessionId(String(id)))
      throw new ScanError(ErrorCode.ID_REFUSED, `the scan station refused the session id ${JSON.stringify(String(id))}`);
    throw new ScanError(ErrorCode.ORIGIN_REFUSED, 'the scan station does not take requests from this site');
  }
  if (answer.status === 500)
    throw new ScanError(ErrorCode.SESSION_FAILED, `the scan station could not open the session: ${body}`);
  throw new ScanError(
    ErrorCode.UNEXPECTED_ANSWER,
    `${url.origin} answered ${answer.status} ${JSON.stringify(body.slice(0, 80))}, not as a scan station`,
  );
}
