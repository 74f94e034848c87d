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

/** The longest session id, in UTF-16 code units (what `length` counts). */
export const MAX_SESSION_ID_LENGTH = 100;

// Windows device names, alone or before an extension, in any case ("nul.txt",
// "Com1 .log"): the part before the first "." without its trailing spaces.
const DEVICE_NAME = /^(con|prn|aux|nul|conin\$|conout\$|(com|lpt)[0-9\u00b9\u00b2\u00b3]) *(\.|$)/i;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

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
  // An id that is not text at all (a lone surrogate) cannot even be sent.
  if (LONE_SURROGATE.test(String(id)))
    throw new ScanError(ErrorCode.ID_REFUSED, `the session id ${JSON.stringify(String(id))} is not text`);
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
