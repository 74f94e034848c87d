// Types of veltor-scanner.js, the client that opens a scan session on the
// Veltor Scanner station of this computer.

/** "http://localhost:8090": the station listens on loopback only, on a fixed port. */
export declare const DEFAULT_STATION: string;

export type ScanErrorCode =
  /** Nothing answered: the station is not running, or the request was cut. */
  | 'unreachable'
  /** The browser's Local Network Access permission was refused for this site. */
  | 'permission-denied'
  /** The station answered "ERR" for an id it cannot use as a folder name. */
  | 'id-refused'
  /** The station answered "ERR" for a usable id: its settings do not allow this site. */
  | 'origin-refused'
  /** The station could not open the session; the message carries its reason. */
  | 'session-failed'
  /** Something else answers on the station's port. */
  | 'unexpected-answer';

export declare const ErrorCode: {
  readonly UNREACHABLE: 'unreachable';
  readonly PERMISSION_DENIED: 'permission-denied';
  readonly ID_REFUSED: 'id-refused';
  readonly ORIGIN_REFUSED: 'origin-refused';
  readonly SESSION_FAILED: 'session-failed';
  readonly UNEXPECTED_ANSWER: 'unexpected-answer';
};

export declare class ScanError extends Error {
  readonly name: 'ScanError';
  readonly code: ScanErrorCode;
  constructor(code: ScanErrorCode, message: string, options?: { cause?: unknown });
}

export interface OpenScanSessionOptions {
  /** The station's address; DEFAULT_STATION unless you run it elsewhere for tests. */
  station?: string | URL;
  /** Aborts the request; the promise then rejects with the signal's reason. */
  signal?: AbortSignal;
}

export interface ScanSession {
  /** The session id, as sent. */
  id: string;
  /** The absolute URL the station posts the pages to. */
  uploadUrl: string;
}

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
 * upload URL that is not http(s), or with the signal's reason.
 */
export declare function openScanSession(
  id: string,
  uploadUrl: string | URL,
  options?: OpenScanSessionOptions,
): Promise<ScanSession>;
