// Types of veltor-scanner.js, the client that opens and follows a scan session
// on the Veltor Scanner station of this computer.

/** "http://localhost:8090": the station listens on loopback only, on a fixed port. */
export declare const DEFAULT_STATION: string;

export type ScanErrorCode =
  /** Nothing answered: the station is not running, or the request was cut. */
  | 'unreachable'
  /** The station was busy (a scan, an upload) for over 2 minutes and dropped the request. */
  | 'station-busy'
  /** The page's Content-Security-Policy does not let it connect to the station. */
  | 'blocked-by-csp'
  /** The browser's Local Network Access permission was refused for this site. */
  | 'permission-denied'
  /** The browser's Local Network Access prompt was dismissed. */
  | 'permission-dismissed'
  /** The station answered "ERR" for an id it cannot use as a folder name. */
  | 'id-refused'
  /** The station's settings do not allow this site. */
  | 'origin-refused'
  /** The station did not take a scan setting. */
  | 'bad-setting'
  /** The station could not open the session; the message carries its reason. */
  | 'session-failed'
  /** The station answered 414 or 431: the upload URL or the request's headers are too long for it. */
  | 'request-too-large'
  /** Something else answers on the station's port. */
  | 'unexpected-answer';

export declare const ErrorCode: {
  readonly UNREACHABLE: 'unreachable';
  readonly STATION_BUSY: 'station-busy';
  readonly BLOCKED_BY_CSP: 'blocked-by-csp';
  readonly PERMISSION_DENIED: 'permission-denied';
  readonly PERMISSION_DISMISSED: 'permission-dismissed';
  readonly ID_REFUSED: 'id-refused';
  readonly ORIGIN_REFUSED: 'origin-refused';
  readonly BAD_SETTING: 'bad-setting';
  readonly SESSION_FAILED: 'session-failed';
  readonly REQUEST_TOO_LARGE: 'request-too-large';
  readonly UNEXPECTED_ANSWER: 'unexpected-answer';
};

/** What to do about each code. */
export declare const ErrorAdvice: Readonly<Record<ScanErrorCode, string>>;

export declare class ScanError extends Error {
  readonly name: 'ScanError';
  readonly code: ScanErrorCode;
  /** What to do about it (ErrorAdvice[code]). */
  readonly advice: string;
  constructor(code: ScanErrorCode, message: string, options?: { cause?: unknown });
}

/** Scan settings a page may ask of the session; each is optional. */
export interface ScanSettings {
  /** Dots per inch, 50 to 1200; the scanner takes the nearest it has. */
  resolution?: number;
  mode?: 'color' | 'gray' | 'bw';
  source?: 'flatbed' | 'feeder' | 'duplex';
  paper?: 'a4' | 'a5' | 'letter' | 'legal';
  /** Show the scanner's own window. */
  ui?: boolean;
  /** JPEG quality, 10 to 100 (90 without it). */
  quality?: number;
  /** "pdf": one POST with one PDF of every page instead of one POST per page. */
  format?: 'jpeg' | 'pdf';
  /** Each page's POST adds the fields "page" and "pages" after "file". */
  batch?: boolean;
}

export interface StationOptions {
  /** The station's address; DEFAULT_STATION unless you run it elsewhere for tests. */
  station?: string | URL;
  /** Aborts the request; the promise then rejects with the signal's reason. */
  signal?: AbortSignal;
}

export interface OpenScanSessionOptions extends StationOptions {
  settings?: ScanSettings;
}

export interface ScanSession {
  /** The session id, as sent. */
  id: string;
  /** The absolute URL the station posts the pages to. */
  uploadUrl: string;
}

export interface SettingsReport {
  resolution: number | null;
  mode: 'color' | 'gray' | 'bw' | null;
  source: 'flatbed' | 'feeder' | 'duplex' | null;
  paper: 'a4' | 'a5' | 'letter' | 'legal' | null;
}

/** What /status and /events tell of a session. Never page contents or local paths. */
export interface SessionStatus {
  id: string;
  /** The station has the session open, or remembers how it ended. */
  known: boolean;
  open: boolean;
  /** Pages stored (at its end: pages left unsent). */
  pages: number;
  state: 'idle' | 'acquiring' | 'rotating' | 'confirming' | 'uploading' | 'ended';
  /** Pages sent and failed in the last upload. */
  sent: number;
  failed: number;
  /** The last upload's error, or null. */
  error: string | null;
  /** The session ended with every page sent. */
  complete: boolean;
  /** Another session took the station: the pages wait for a /scan of this id. */
  setAside: boolean;
  format: 'jpeg' | 'pdf';
  batch: boolean;
  quality: number;
  /** What the page asked, and what the scanner took of it at the last scan. */
  asked: SettingsReport;
  applied: SettingsReport;
}

export type StationInfo =
  | { installed: true; name: string; version: string; protocol: number }
  | { installed: false; code: ScanErrorCode; message: string; advice: string };


/** The longest session id, in UTF-16 code units (what `length` counts): 100. */
export declare const MAX_SESSION_ID_LENGTH: number;

/**
 * Whether the station takes `id` as a session id (it becomes a folder name on
 * the clerk's computer). Refused, on Linux and Windows alike: "", "." and "..";
 * \ / : < > " | ? *, control characters and lone surrogates; a trailing "." or
 * " "; Windows device names alone or before an extension (CON, PRN, AUX, NUL,
 * CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, also with ¹ ² ³; "nul.txt"), in any
 * case; more than MAX_SESSION_ID_LENGTH code units.
 */
export declare function isAcceptableSessionId(id: string): boolean;

/**
 * Opens (or resumes) the scan session `id`; "Guardar >>" posts its pages to
 * `uploadUrl` (relative URLs are resolved against the page). Resolves once the
 * station took the request; rejects with a ScanError, with a TypeError for an
 * upload URL that is not http(s) or a setting the station would refuse, or with
 * the signal's reason.
 */
export declare function openScanSession(
  id: string,
  uploadUrl: string | URL,
  options?: OpenScanSessionOptions,
): Promise<ScanSession>;

/** Whether the station runs here, and which version; never rejects but for the signal. */
export declare function detectStation(options?: StationOptions): Promise<StationInfo>;

/** The status of session `id` now. */
export declare function getSessionStatus(id: string, options?: StationOptions): Promise<SessionStatus>;

/** Each status of session `id` as it changes, until it is no longer open. */
export declare function scanSessionEvents(id: string, options?: StationOptions): AsyncGenerator<SessionStatus, void>;

export interface WatchOptions extends StationOptions {
  onChange?: (status: SessionStatus) => void;
}

/** Follows session `id`; resolves with its last status once it is no longer open. */
export declare function watchScanSession(id: string, options?: WatchOptions): Promise<SessionStatus | undefined>;
