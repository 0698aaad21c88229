// The light controller's surroundings for its unit tests: a socket bus that records what the
// controller sends (with the fake clock's time), and a desktop-shell bridge whose serial writes
// stay pending until the test answers them and whose events the test emits.
import { afterEach, beforeEach, expect, vi } from 'vitest';

export interface SentMessage {
  at: number;
  message: any;
}

// Stands in for '@/core/socketBus': mock that module with `bus.module`.
export function createFakeSocketBus() {
  const bus = {
    subscribers: [] as Array<(m: unknown) => void>,
    sent: [] as SentMessage[],
    module: {
      onSocketMessage(h: (m: unknown) => void) {
        bus.subscribers.push(h);
        return () => {
          bus.subscribers = bus.subscribers.filter((x) => x !== h);
        };
      },
      sendSocketMessage(message: unknown) {
        bus.sent.push({ at: Date.now(), message });
        return true;
      },
    },
    // A message from the back end, to every subscriber in order.
    push(m: unknown) {
      bus.subscribers.forEach((h) => h(m));
    },
    reset() {
      bus.subscribers = [];
      bus.sent = [];
    },
  };
  return bus;
}

export type FakeSocketBus = ReturnType<typeof createFakeSocketBus>;

export interface PendingWrite {
  data: number[];
  resolve(n: number): void;
  reject(e: unknown): void;
}

type ShellHandler = (e: { event: string; payload: unknown }) => void;

export interface PendingLinkAsk {
  resolve(answer: unknown): void;
  reject(e: unknown): void;
}

// Installs the page bridge of the desktop shell; "write_serial" and "serial_link_state" are the
// commands it knows, each answered when the test says.
export function installFakeShell() {
  const shell = {
    writes: [] as PendingWrite[],
    linkAsks: [] as PendingLinkAsk[],
    listeners: new Map<string, Set<ShellHandler>>(),
    isDesktopShell: true,
    invoke(command: string, args: { data: number[] }) {
      if (command === 'serial_link_state') {
        return new Promise<unknown>((resolve, reject) => shell.linkAsks.push({ resolve, reject }));
      }
      expect(command).toBe('write_serial');
      return new Promise<number>((resolve, reject) => shell.writes.push({ data: args.data, resolve, reject }));
    },
    async listen(event: string, handler: ShellHandler) {
      if (!shell.listeners.has(event)) shell.listeners.set(event, new Set());
      shell.listeners.get(event)!.add(handler);
      return () => shell.listeners.get(event)!.delete(handler);
    },
    emit(event: string, payload: unknown) {
      for (const h of shell.listeners.get(event) ?? []) h({ event, payload });
    },
  };
  (globalThis as any).__QEBO_SHELL__ = shell;
  return shell;
}

export type FakeShell = ReturnType<typeof installFakeShell>;

export function removeFakeShell(): void {
  delete (globalThis as any).__QEBO_SHELL__;
}

type ControllerModule = typeof import('../controller');

// Each test gets a fresh controller module on fake timers, the bus emptied and a new bridge
// installed (handed to `ready`); afterwards the controller stops and everything is put back. The
// test file mocks '@/core/socketBus' with `bus.module` itself, since mocks are per file.
export function freshControllerPerTest(
  bus: FakeSocketBus,
  ready: (shell: FakeShell, mod: ControllerModule) => void | Promise<void>,
): void {
  let mod: ControllerModule | undefined;
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.resetModules();
    bus.reset();
    const shell = installFakeShell();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    mod = await import('../controller');
    await ready(shell, mod);
  });
  afterEach(() => {
    mod?.createLightController().stop();
    removeFakeShell();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
