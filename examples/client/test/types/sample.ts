// A page's use of the client as the README shows it, checked against
// veltor-scanner.d.ts by `tsc --noEmit`: a type that no longer fits this
// use fails the test run. The lines marked @ts-expect-error must not compile.
import {
  DEFAULT_STATION,
  ErrorAdvice,
  ErrorCode,
  MAX_SESSION_ID_LENGTH,
  ScanError,
  detectStation,
  getSessionStatus,
  isAcceptableSessionId,
  openScanSession,
  scanSessionEvents,
  watchScanSession,
  type ScanErrorCode,
  type ScanSession,
  type SessionStatus,
  type StationInfo,
} from 'veltor-scanner-client';

export async function scan(id: string, signal: AbortSignal): Promise<string> {
  if (!isAcceptableSessionId(id) || id.length > MAX_SESSION_ID_LENGTH) return 'bad id';
  try {
    const session: ScanSession = await openScanSession(id, new URL('/upload', 'https://app.example'), {
      station: DEFAULT_STATION,
      signal,
      settings: { resolution: 300, mode: 'gray', source: 'feeder', paper: 'a4', ui: false, quality: 80, format: 'pdf', batch: true },
    });
    const status: SessionStatus = await getSessionStatus(session.id);
    const applied: number | null = status.applied.resolution;
    for await (const next of scanSessionEvents(id, { signal })) if (next.state === 'ended') break;
    const last: SessionStatus | undefined = await watchScanSession(id, { onChange: (s) => void s.pages });
    return `${status.state} ${applied ?? '-'} ${last?.complete ?? false}`;
  } catch (error) {
    if (error instanceof ScanError) {
      const code: ScanErrorCode = error.code;
      const advice: string = ErrorAdvice[code];
      if (code === ErrorCode.REQUEST_TOO_LARGE) return 'shorten the upload URL';
      return code === ErrorCode.UNREACHABLE ? advice : error.message;
    }
    throw error;
  }
}

export async function installed(): Promise<boolean> {
  const info: StationInfo = await detectStation();
  return info.installed ? info.version.length > 0 : info.code !== 'unreachable';
}

export async function wrongUses(): Promise<void> {
  // @ts-expect-error: a setting the station does not know
  await openScanSession('A17', '/upload', { settings: { colour: true } });
  // @ts-expect-error: a mode the station does not take
  await openScanSession('A17', '/upload', { settings: { mode: 'sepia' } });
  // @ts-expect-error: a code that is not one of the client's
  const code: ScanErrorCode = 'timeout';
  void code;
}
