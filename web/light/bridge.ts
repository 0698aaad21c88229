// The page's way to the table-light controller: inside the desktop shell through the shell's
// page bridge (`write_serial`, "serial:received", "serial:error"); in an ordinary browser through
// Web Serial, opened on demand after asking the user.
import { h } from 'vue';
import { ElMessageBox } from 'element-plus';

export interface SerialReceivedPayload {
  bytes: number[];
}
export interface SerialErrorPayload {
  error: string;
}
/** "serial:link": the native link came up or went down. */
export interface SerialLinkPayload {
  connected: boolean;
}
type Unlisten = () => void;

/** The desktop shell's page bridge, injected before any page script runs. */
interface ShellBridge {
  isDesktopShell: boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<Unlisten>;
}

function shellBridge(): ShellBridge | null {
  const bridge = (globalThis as { __QEBO_SHELL__?: ShellBridge }).__QEBO_SHELL__;
  return bridge && bridge.isDesktopShell === true ? bridge : null;
}

/** Fixed once, when this script is evaluated. */
export const isDesktopShell: boolean = shellBridge() !== null;

// Where the browser fallback delivers chunks and failures: the light controller's handlers.
let sink: { received(p: SerialReceivedPayload): void; error(p: SerialErrorPayload): void } = {
  received: () => {},
  error: () => {},
};
export function setWebSerialSink(next: typeof sink): void {
  sink = next;
}

export async function writeSerial(bytes: ArrayLike<number>): Promise<number> {
  if (isDesktopShell) {
    const count = await shellBridge()!.invoke('write_serial', { data: Array.from(bytes) });
    return Number(count);
  }
  return writeWebSerial(bytes);
}

function listenShell<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!isDesktopShell) return Promise.resolve(() => {});
  return shellBridge()!.listen(event, (e) => handler(e.payload as T));
}

export function onSerialReceived(handler: (payload: SerialReceivedPayload) => void): Promise<Unlisten> {
  return listenShell('serial:received', handler);
}

export function onSerialError(handler: (payload: SerialErrorPayload) => void): Promise<Unlisten> {
  return listenShell('serial:error', handler);
}

/** Every change of the native link's state; outside the desktop shell nothing is heard. */
export function onSerialLink(handler: (payload: SerialLinkPayload) => void): Promise<Unlisten> {
  return listenShell('serial:link', handler);
}

/**
 * Whether the native link is up now (the changes before a listener was in place are not heard
 * again). Null outside the desktop shell, and when the shell cannot say.
 */
export async function readSerialLink(): Promise<boolean | null> {
  if (!isDesktopShell) return null;
  try {
    const answer = (await shellBridge()!.invoke('serial_link_state')) as { connected?: unknown } | null;
    return typeof answer?.connected === 'boolean' ? answer.connected : null;
  } catch {
    return null;
  }
}

// ---- browser fallback -------------------------------------------------------------------

const DECISION_KEY = 'light_web_serial_decision';
export type WebSerialDecision = 'granted' | 'denied' | 'unset';

// Minimal Web Serial surface this module uses.
interface WebSerialPort {
  open(options: Record<string, unknown>): Promise<void>;
  close(): Promise<void>;
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
  addEventListener(type: 'disconnect', listener: () => void): void;
}
interface WebSerial {
  getPorts(): Promise<WebSerialPort[]>;
  requestPort(options?: unknown): Promise<WebSerialPort>;
}

const OPEN_OPTIONS = { baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };

let browserPort: WebSerialPort | null = null;
let browserReader: ReadableStreamDefaultReader<Uint8Array> | null = null;

function webSerial(): WebSerial | null {
  return typeof navigator !== 'undefined' && 'serial' in navigator
    ? ((navigator as unknown as { serial: WebSerial }).serial ?? null)
    : null;
}

export function isWebSerialSupported(): boolean {
  return typeof navigator !== 'undefined' && 'serial' in navigator;
}

export function readWebSerialDecision(): WebSerialDecision {
  const stored = sessionStorage.getItem(DECISION_KEY);
  return stored === 'granted' || stored === 'denied' ? stored : 'unset';
}

export function saveWebSerialDecision(decision: 'granted' | 'denied'): void {
  sessionStorage.setItem(DECISION_KEY, decision);
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * Opens the port and starts reading it. When `signal` has been aborted by the time the open
 * returns (the light controller stopped meanwhile), the port is closed again at once: nothing is
 * recorded and nothing is read.
 */
async function openBrowserPort(port: WebSerialPort, signal?: AbortSignal): Promise<boolean> {
  try {
    await port.open(OPEN_OPTIONS);
  } catch (e) {
    console.warn('[LightController] 浏览器串口打开失败:', e);
    return false;
  }
  if (signal?.aborted) {
    try {
      await port.close();
    } catch {
      /* ignored */
    }
    return false;
  }
  browserPort = port;
  // Each port keeps its listener for life; only the port that is current counts.
  port.addEventListener('disconnect', () => onWebSerialDisconnect(port));
  void runWebSerialReader(port);
  return true;
}

async function runWebSerialReader(port: WebSerialPort): Promise<void> {
  if (!port.readable) return;
  const reader = port.readable.getReader();
  browserReader = reader;
  let failed = false;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (value && value.length > 0) sink.received({ bytes: Array.from(value) });
    }
  } catch (e) {
    failed = true;
    sink.error({ error: errorText(e) });
  } finally {
    try {
      reader.releaseLock();
    } catch {
      /* already released */
    }
    if (browserReader === reader) browserReader = null;
  }
  // A port whose reads fail is closed and forgotten, so the next command opens it afresh instead
  // of writing to a port nobody listens to.
  if (failed && browserPort === port) await closeWebSerial();
}

function onWebSerialDisconnect(port: WebSerialPort): void {
  if (port !== browserPort) return; // an old port: the current link is untouched
  console.warn('[LightController] 浏览器串口已断开');
  browserPort = null;
  sink.error({ error: '串口已断开' });
}

async function writeWebSerial(bytes: ArrayLike<number>): Promise<number> {
  const port = browserPort;
  if (!port || !port.writable) return 0;
  try {
    const writer = port.writable.getWriter();
    try {
      await writer.write(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as ArrayLike<number>));
    } finally {
      writer.releaseLock();
    }
    return bytes.length;
  } catch (e) {
    console.warn('[LightController] 浏览器串口写入失败:', e);
    return 0;
  }
}

export async function closeWebSerial(): Promise<void> {
  const port = browserPort;
  browserPort = null;
  if (!port) return;
  if (browserReader) {
    try {
      await browserReader.cancel();
    } catch {
      /* ignored */
    }
  }
  try {
    await port.close();
  } catch {
    /* ignored */
  }
  browserReader = null;
}

const CONNECT_TEXT = '检测到当前为浏览器环境，是否连接串口灯控设备？';

/**
 * Asks whether to connect. An abort of `signal` closes the box as a refusal would, and the
 * answer then reads "stopped": the user has decided nothing, so nothing is to be saved.
 */
async function askToConnect(signal?: AbortSignal): Promise<'connect' | 'declined' | 'stopped'> {
  let closeBox: (() => void) | null = null;
  const onAbort = () => closeBox?.();
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    await ElMessageBox.confirm(
      ({ close }) => {
        // the box's own close, which settles its promise as a refusal
        closeBox = close;
        if (signal?.aborted) queueMicrotask(close);
        return h('p', CONNECT_TEXT);
      },
      '连接串口',
      { confirmButtonText: '连接', cancelButtonText: '取消', closeOnClickModal: false, closeOnPressEscape: false },
    );
    return signal?.aborted ? 'stopped' : 'connect';
  } catch {
    return signal?.aborted ? 'stopped' : 'declined';
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

/**
 * A browser port ready for the next command: the one open, a known one reopened, or one the user
 * connects after being asked. `signal` is the light controller's run: once it is aborted (the
 * controller stopped, for a logout or a redirect), an open box closes as a refusal, and no port
 * is opened or read for this call any more; the answer is then false.
 */
export async function ensureWebSerial(signal?: AbortSignal): Promise<boolean> {
  const stopped = () => signal?.aborted === true;
  const serial = webSerial();
  if (!isWebSerialSupported() || !serial || stopped()) return false;
  const decision = readWebSerialDecision();
  if (decision === 'denied') return false;
  if (browserPort) return true;
  if (decision === 'granted') {
    try {
      const ports = await serial.getPorts();
      if (stopped()) return false;
      if (ports.length > 0 && (await openBrowserPort(ports[0], signal))) return true;
    } catch (e) {
      console.warn('[LightController] 浏览器串口恢复失败:', e);
    }
    if (stopped()) return false;
  }
  const answer = await askToConnect(signal);
  if (answer === 'stopped') return false;
  if (answer === 'declined') {
    saveWebSerialDecision('denied');
    return false;
  }
  let port: WebSerialPort;
  try {
    port = await serial.requestPort();
  } catch (e) {
    console.warn('[LightController] 浏览器串口连接取消/失败:', e);
    saveWebSerialDecision('denied');
    return false;
  }
  if (stopped()) return false;
  if (!(await openBrowserPort(port, signal))) return false;
  saveWebSerialDecision('granted');
  return true;
}
