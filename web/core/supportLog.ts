// The page's failures in the program's support log. Inside the desktop shell each line goes to
// the native side through the shell command "write_log", which writes it to the program's log
// (the journal and the log file). In an ordinary browser the console is the only log.
//
// The page bounds what it sends (each field cut to a fixed length, at most a burst of lines in a
// window of time, then one line that says how many were left out), and the native side bounds
// what it takes again, so that no page, however it fails, fills the disk.
//
// Never pass a token, a password, a request body or a member's card or phone number here: the
// text is written as it stands.

export type LogLevel = 'error' | 'warning' | 'info';

/** Longest message and source sent, in code points; the rest is cut with "…". */
export const MAX_MESSAGE_CHARS = 1000;
export const MAX_SOURCE_CHARS = 64;
/** At most this many lines in any window of `WINDOW_MS`; the others are counted and summed up. */
export const BURST_LINES = 20;
export const WINDOW_MS = 10_000;

interface LogBridge {
  isDesktopShell: boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

function shellBridge(): LogBridge | null {
  const bridge = (globalThis as { __QEBO_SHELL__?: LogBridge }).__QEBO_SHELL__;
  return bridge && bridge.isDesktopShell === true ? bridge : null;
}

function cut(text: string, max: number): string {
  const points = Array.from(text);
  return points.length <= max ? text : `${points.slice(0, max).join('')}…`;
}

export interface SupportLogDeps {
  now(): number;
  send(level: LogLevel, source: string, message: string): void;
}

export interface SupportLog {
  write(level: LogLevel, source: string, message: string): void;
}

/** The bounded writer; `send` is called for each line that is let through. */
export function createSupportLog(deps: SupportLogDeps): SupportLog {
  let windowStart = -Infinity;
  let inWindow = 0;
  let dropped = 0;
  return {
    write(level, source, message) {
      const now = deps.now();
      if (now - windowStart >= WINDOW_MS) {
        if (dropped > 0) {
          deps.send('warning', 'log', `${dropped} lines of the page's log were left out`);
        }
        windowStart = now;
        inWindow = 0;
        dropped = 0;
      }
      if (inWindow >= BURST_LINES) {
        dropped += 1;
        return;
      }
      inWindow += 1;
      deps.send(level, cut(source, MAX_SOURCE_CHARS), cut(message, MAX_MESSAGE_CHARS));
    },
  };
}

function sendToProgram(level: LogLevel, source: string, message: string): void {
  const bridge = shellBridge();
  const line = `[${source}] ${message}`;
  if (level === 'error') console.error(line);
  else if (level === 'warning') console.warn(line);
  else console.info(line);
  if (!bridge) return;
  // A refused or failed write costs the page nothing: the line stays on the console.
  bridge.invoke('write_log', { level, source, message }).catch(() => {});
}

const pageLog = createSupportLog({ now: () => Date.now(), send: sendToProgram });

/** Writes one line of the page's own failures to the support log. */
export function logPageFailure(source: string, message: string, level: LogLevel = 'error'): void {
  pageLog.write(level, source, message);
}

/** The text of a caught value for the log: an error's message, else its string form. */
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message || reason.name;
  if (typeof reason === 'string') return reason;
  try {
    return String(reason);
  } catch {
    return 'unknown failure';
  }
}

let watching = false;
/** Sends uncaught errors and unhandled rejections to the log; the bootstrap calls it once. */
export function watchPageFailures(target: Pick<Window, 'addEventListener'> = window): void {
  if (watching) return;
  watching = true;
  target.addEventListener('error', (event: Event) => {
    const e = event as ErrorEvent;
    const where = e.filename ? ` (${e.filename}:${e.lineno ?? 0})` : '';
    logPageFailure('page', `uncaught error: ${e.message || failureText(e.error)}${where}`);
  });
  target.addEventListener('unhandledrejection', (event: Event) => {
    logPageFailure('page', `unhandled rejection: ${failureText((event as PromiseRejectionEvent).reason)}`);
  });
}
