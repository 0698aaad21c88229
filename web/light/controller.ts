// The light controller: relays the back end's "dimmer" pushes to the light device one at a
// time and answers each with "dimmer_status". Its state exists once per page; every controller
// object works on it.
import { systemClock, type Timeouts } from '@/core/clock';
import { onSocketMessage, type SocketMessage } from '@/core/socketBus';
import {
  closeWebSerial,
  ensureWebSerial,
  isDesktopShell,
  onSerialError,
  onSerialReceived,
  setWebSerialSink,
  writeSerial,
  type SerialErrorPayload,
  type SerialReceivedPayload,
} from './bridge';
import { bytesToHex, commandToBytes, parseDimmerMessage, sendDimmerStatus, type LightCommand } from './messages';

export interface LightController {
  start(): Promise<void>;
  stop(): void;
}

/** Answer time-out, counted from the end of the write; the upper bound of every command. */
export const responseTimeoutMs = 2500;
/**
 * A device answer may reach us in several chunks. The command completes once no further chunk
 * has come for this long after the last one, and its reply carries every byte.
 */
export const answerQuietGapMs = 20;

interface QueuedCommand extends LightCommand {
  bytes: number[];
}

interface InFlight {
  data: Record<string, unknown>;
  timer: unknown;
  /** Answer bytes gathered so far; null until the first chunk. */
  answer: number[] | null;
  gapTimer: unknown;
}

const state = {
  started: false,
  /** What the answer's time-out and quiet gap run on: the clock of the last start. */
  clock: systemClock as Timeouts,
  /**
   * Counts the starts: work that waited across a stop and a new start (a start, a command's
   * execution) gives way to the new one.
   */
  startRun: 0,
  unsubscribeSocket: null as null | (() => void),
  unlistenReceived: null as null | (() => void),
  unlistenError: null as null | (() => void),
  commandQueue: [] as QueuedCommand[],
  inFlight: null as InFlight | null,
  busy: false,
  /**
   * The browser port's answer while one is awaited, shared by the commands of one run (the user
   * is asked for one command at a time). A stop aborts it: an open "连接串口" box closes as a
   * refusal and no port is opened or read until a new start asks again.
   */
  browserPortWait: null as Promise<boolean> | null,
  /** Aborted by `stop`: what the browser fallback is doing for this run gives up. */
  runAbort: new AbortController(),
};

function clearTimers(record: InFlight): void {
  if (record.timer) state.clock.clearTimeout(record.timer);
  if (record.gapTimer) state.clock.clearTimeout(record.gapTimer);
  record.timer = 0;
  record.gapTimer = 0;
}

function pumpQueue(): void {
  if (state.busy || !state.started) return;
  const next = state.commandQueue.shift();
  if (!next) return;
  state.busy = true;
  void executeCommand(next);
}

function browserPortReady(): Promise<boolean> {
  if (state.browserPortWait) return state.browserPortWait;
  const wait = ensureWebSerial(state.runAbort.signal).finally(() => {
    if (state.browserPortWait === wait) state.browserPortWait = null;
  });
  state.browserPortWait = wait;
  return wait;
}

async function executeCommand(command: QueuedCommand): Promise<void> {
  // A stop discards the command, also when a new start follows before this one's wait ends: it
  // then neither writes nor touches the state of the command the new start put in flight.
  const run = state.startRun;
  const discarded = () => !state.started || state.startRun !== run;
  if (!isDesktopShell) {
    // A port that could not be had for a reason of its own (session storage blocked, say) drops
    // the command like a port that is not ready: the queue must go on either way.
    let ready = false;
    let failure: unknown;
    try {
      ready = await browserPortReady();
    } catch (e) {
      failure = e;
    }
    if (discarded()) return;
    if (!ready) {
      if (failure === undefined) console.warn('[LightController] 浏览器串口未就绪，静默丢弃命令:', command.com);
      else console.warn('[LightController] 浏览器串口未就绪，静默丢弃命令:', command.com, failure);
      dropCommand();
      return;
    }
  }
  const record: InFlight = { data: command.data, timer: 0, answer: null, gapTimer: 0 };
  state.inFlight = record;
  const began = performance.now();
  let count = 0;
  try {
    count = await writeSerial(command.bytes);
  } catch (e) {
    console.warn('[LightController] 串口写入异常:', e);
    count = 0;
  }
  if (discarded()) return;
  if (!(count > 0)) {
    console.warn('[LightController] 未执行串口写入，静默丢弃命令:', command.com);
    if (state.inFlight === record) dropCommand();
    return;
  }
  console.info('[LightController] 串口写入', count, 'B, 耗时', Math.round(performance.now() - began), 'ms');
  // An answer already complete needs no time-out; one under way is still bounded by it.
  if (state.inFlight === record) {
    record.timer = state.clock.setTimeout(() => completeOnTimeout(record), responseTimeoutMs);
  }
}

/**
 * The time-out is the upper bound of a command even while chunks keep coming: with part of an
 * answer in, the command completes with what has arrived.
 */
function completeOnTimeout(record: InFlight): void {
  if (state.inFlight !== record) return;
  if (record.answer === null) completeCommand('响应超时', '');
  else completeCommand('', bytesToHex(record.answer));
}

function completeCommand(error: string, response: string): void {
  const record = state.inFlight;
  if (!record) {
    pumpQueue();
    return;
  }
  clearTimers(record);
  state.inFlight = null;
  state.busy = false;
  sendDimmerStatus(record.data, error, response);
  pumpQueue();
}

function dropCommand(): void {
  if (state.inFlight) clearTimers(state.inFlight);
  state.inFlight = null;
  state.busy = false;
  pumpQueue();
}

export function handleSerialReceived(chunk: SerialReceivedPayload): void {
  const record = state.inFlight;
  if (!record) {
    pumpQueue();
    return;
  }
  const bytes = Array.isArray(chunk?.bytes) ? chunk.bytes : [];
  if (record.answer === null) record.answer = [];
  record.answer.push(...bytes);
  if (record.gapTimer) state.clock.clearTimeout(record.gapTimer);
  record.gapTimer = state.clock.setTimeout(() => {
    if (state.inFlight !== record) return;
    completeCommand('', bytesToHex(record.answer ?? []));
  }, answerQuietGapMs);
}

export function handleSerialError(failure: SerialErrorPayload): void {
  const text = typeof failure?.error === 'string' && failure.error !== '' ? failure.error : '串口错误';
  completeCommand(text, '');
}

export function handleSocketMessage(message: SocketMessage | unknown): void {
  const command = parseDimmerMessage(message);
  if (!command) return;
  const bytes = commandToBytes(command.com, command.mode);
  if (!bytes) {
    console.warn('[LightController] 忽略非法的灯控命令:', command.com);
    return;
  }
  state.commandQueue.push({ ...command, bytes });
  pumpQueue();
}

setWebSerialSink({ received: handleSerialReceived, error: handleSerialError });

async function start(clock: Timeouts): Promise<void> {
  if (state.started) return;
  state.started = true;
  state.clock = clock;
  const run = ++state.startRun;
  // Stopped meanwhile, or stopped and started again: the later start sets up its own listeners.
  const overtaken = () => !state.started || state.startRun !== run;
  const unlistenReceived = await onSerialReceived(handleSerialReceived);
  if (overtaken()) {
    unlistenReceived();
    return;
  }
  const unlistenError = await onSerialError(handleSerialError);
  if (overtaken()) {
    unlistenReceived();
    unlistenError();
    return;
  }
  state.unlistenReceived = unlistenReceived;
  state.unlistenError = unlistenError;
  state.unsubscribeSocket = onSocketMessage(handleSocketMessage);
  console.info('[LightController] 控制器已启动');
}

function stop(): void {
  if (!state.started) return;
  state.started = false;
  for (const key of ['unsubscribeSocket', 'unlistenReceived', 'unlistenError'] as const) {
    const fn = state[key];
    state[key] = null;
    if (fn) fn();
  }
  state.commandQueue = [];
  if (state.inFlight) clearTimers(state.inFlight);
  state.inFlight = null;
  state.busy = false;
  state.runAbort.abort();
  state.runAbort = new AbortController();
  state.browserPortWait = null;
  void closeWebSerial();
}

export interface LightControllerOptions {
  /** What the answer's time-out and quiet gap run on (the window's timers by default). */
  clock?: Timeouts;
}

export function createLightController(options: LightControllerOptions = {}): LightController {
  const clock = options.clock ?? systemClock;
  return { start: () => start(clock), stop };
}
