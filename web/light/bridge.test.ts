import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The "连接串口" box: answered at once, or left open ("hold") until the test answers it. The box
// hands a message function its close action as Element Plus does; that close is a refusal.
const box = vi.hoisted(() => ({
  answer: 'confirm' as 'confirm' | 'cancel' | 'hold',
  calls: 0,
  texts: [] as unknown[],
  open: [] as Array<{ closed: boolean; confirm(): void; cancel(): void }>,
}));
vi.mock('element-plus', () => ({
  ElMessageBox: {
    confirm: (message: unknown, title: string) =>
      new Promise((resolve, reject) => {
        box.calls++;
        const entry = {
          closed: false,
          confirm: () => void ((entry.closed = true), resolve('confirm')),
          cancel: () => void ((entry.closed = true), reject('cancel')),
        };
        const shown = typeof message === 'function' ? message({ confirm: entry.confirm, cancel: entry.cancel, close: entry.cancel }) : message;
        box.texts.push([title, typeof shown === 'string' ? shown : (shown as { children?: unknown })?.children]);
        if (box.answer === 'hold') box.open.push(entry);
        else if (box.answer === 'confirm') entry.confirm();
        else entry.cancel();
      }),
  },
}));
const bus = vi.hoisted(() => ({ subscribers: [] as Array<(m: unknown) => void>, sent: [] as any[] }));
vi.mock('@/core/socketBus', () => ({
  onSocketMessage: (h: (m: unknown) => void) => {
    bus.subscribers.push(h);
    return () => (bus.subscribers = bus.subscribers.filter((x) => x !== h));
  },
  sendSocketMessage: (m: unknown) => bus.sent.push(m) > 0,
}));

/** A Web Serial port whose reads the test feeds and fails. */
class FakePort {
  opened = 0;
  closed = 0;
  openFails = false;
  /** While set, an open waits for it. */
  openGate: Promise<void> | null = null;
  /** Readers taken of the port's input. */
  readers = 0;
  written: number[][] = [];
  private listeners: Array<() => void> = [];
  private controller!: ReadableStreamDefaultController<Uint8Array>;
  readable: ReadableStream<Uint8Array> | null = null;
  writable: WritableStream<Uint8Array> | null = null;
  async open(options: Record<string, unknown>) {
    expect(options).toEqual({ baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' });
    if (this.openGate) await this.openGate;
    if (this.openFails) throw new Error('busy');
    this.opened++;
    const readable = new ReadableStream<Uint8Array>({ start: (c) => void (this.controller = c) });
    const getReader = readable.getReader.bind(readable);
    readable.getReader = (() => (this.readers++, getReader())) as typeof readable.getReader;
    this.readable = readable;
    this.writable = new WritableStream({ write: (chunk) => void this.written.push(Array.from(chunk)) });
  }
  async close() {
    this.closed++;
    this.readable = null;
    this.writable = null;
  }
  addEventListener(_t: 'disconnect', l: () => void) {
    this.listeners.push(l);
  }
  feed(bytes: number[]) {
    this.controller.enqueue(new Uint8Array(bytes));
  }
  failRead(message: string) {
    this.controller.error(new Error(message));
  }
  disconnect() {
    this.listeners.forEach((l) => l());
  }
}

function installSerial(ports: FakePort[], picked?: FakePort) {
  const serial = {
    requests: 0,
    getPorts: vi.fn(async () => ports),
    requestPort: vi.fn(async () => {
      serial.requests++;
      if (!picked) throw new Error('dismissed');
      return picked;
    }),
  };
  Object.defineProperty(navigator, 'serial', { value: serial, configurable: true });
  return serial;
}

let bridge: typeof import('./bridge');
let ctl: typeof import('./controller');
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  vi.resetModules();
  sessionStorage.clear();
  box.answer = 'confirm';
  box.calls = 0;
  box.texts = [];
  box.open = [];
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  bridge = await import('./bridge');
  ctl = await import('./controller');
});

afterEach(async () => {
  await bridge.closeWebSerial();
  delete (navigator as any).serial;
  vi.restoreAllMocks();
});

describe('browser serial fallback', () => {
  it('is not the desktop shell, and its listen calls do nothing', async () => {
    expect(bridge.isDesktopShell).toBe(false);
    const handler = vi.fn();
    const unlisten = await bridge.onSerialReceived(handler);
    unlisten();
    expect(handler).not.toHaveBeenCalled();
  });

  it('gives false without asking when Web Serial is missing', async () => {
    expect(await bridge.ensureWebSerial()).toBe(false);
    expect(box.calls).toBe(0);
    expect(sessionStorage.getItem('light_web_serial_decision')).toBeNull();
  });

  it.each([
    ['declined confirmation', 'cancel', true, 'denied'],
    ['dismissed picker', 'confirm', false, 'denied'],
    ['picked port', 'confirm', true, 'granted'],
  ] as const)('%s stores %s', async (_n, answer, picks, decision) => {
    const port = new FakePort();
    installSerial([], picks ? port : undefined);
    box.answer = answer;
    expect(await bridge.ensureWebSerial()).toBe(decision === 'granted');
    expect(sessionStorage.getItem('light_web_serial_decision')).toBe(decision);
    expect(box.texts).toEqual([['连接串口', '检测到当前为浏览器环境，是否连接串口灯控设备？']]);
  });

  it('a stored "denied" never asks; any other text asks', async () => {
    const serial = installSerial([], new FakePort());
    sessionStorage.setItem('light_web_serial_decision', 'denied');
    expect(await bridge.ensureWebSerial()).toBe(false);
    expect(box.calls).toBe(0);
    sessionStorage.setItem('light_web_serial_decision', 'yes');
    expect(await bridge.ensureWebSerial()).toBe(true);
    expect(box.calls).toBe(1);
    expect(serial.requests).toBe(1);
  });

  it('a stored "granted" reopens a known port without asking', async () => {
    const port = new FakePort();
    installSerial([port]);
    sessionStorage.setItem('light_web_serial_decision', 'granted');
    expect(await bridge.ensureWebSerial()).toBe(true);
    expect(box.calls).toBe(0);
    expect(port.opened).toBe(1);
  });

  it('a picked port that fails to open saves nothing, so the next call asks again', async () => {
    const port = new FakePort();
    port.openFails = true;
    installSerial([], port);
    expect(await bridge.ensureWebSerial()).toBe(false);
    expect(sessionStorage.getItem('light_web_serial_decision')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[LightController] 浏览器串口打开失败:', expect.any(Error));
    await bridge.ensureWebSerial();
    expect(box.calls).toBe(2);
  });

  it('writes numbers as bytes, and gives 0 with no port', async () => {
    expect(await bridge.writeSerial([1, 2])).toBe(0);
    const port = new FakePort();
    installSerial([], port);
    await bridge.ensureWebSerial();
    expect(await bridge.writeSerial([1, 2, 255])).toBe(3);
    expect(port.written).toEqual([[1, 2, 255]]);
  });

  it('carries a light command to the port and the answer back, skipping empty chunks', async () => {
    const port = new FakePort();
    installSerial([port]);
    sessionStorage.setItem('light_web_serial_decision', 'granted');
    bus.subscribers = [];
    bus.sent = [];
    await ctl.createLightController().start();
    bus.subscribers.forEach((h) => h({ type: 'dimmer', data: { com: '01 02', mode: 'COM', id: 9 } }));
    for (let i = 0; i < 5; i++) await flush();
    expect(port.written).toEqual([[1, 2]]);
    port.feed([]);
    port.feed([0x41]);
    await new Promise((r) => setTimeout(r, ctl.answerQuietGapMs + 20));
    expect(bus.sent.map((m) => m.data)).toEqual([{ com: '01 02', mode: 'COM', id: 9, ok: true, response: '41', error: '' }]);
    ctl.createLightController().stop();
  });

  it('a read that fails reports once, closes and forgets the port, and the next command reopens it', async () => {
    const port = new FakePort();
    installSerial([port], port);
    sessionStorage.setItem('light_web_serial_decision', 'granted');
    await ctl.createLightController().start();
    expect(await bridge.ensureWebSerial()).toBe(true);
    port.failRead('framing error');
    await flush();
    await flush();
    expect(port.closed).toBe(1);
    expect(await bridge.writeSerial([1])).toBe(0);
    expect(await bridge.ensureWebSerial()).toBe(true);
    expect(port.opened).toBe(2);
    expect(box.calls).toBe(0);
    ctl.createLightController().stop();
  });

  it('a disconnect of an old port leaves the current one open and reports nothing', async () => {
    const first = new FakePort();
    const second = new FakePort();
    const serial = installSerial([first]);
    sessionStorage.setItem('light_web_serial_decision', 'granted');
    await bridge.ensureWebSerial();
    await bridge.closeWebSerial();
    serial.getPorts.mockResolvedValue([second]);
    await bridge.ensureWebSerial();
    first.disconnect();
    expect(console.warn).not.toHaveBeenCalledWith('[LightController] 浏览器串口已断开');
    expect(await bridge.writeSerial([7])).toBe(1);
    expect(second.written).toEqual([[7]]);
    second.disconnect();
    expect(console.warn).toHaveBeenCalledWith('[LightController] 浏览器串口已断开');
    expect(await bridge.writeSerial([8])).toBe(0);
  });
});

describe('light controller on the browser fallback, stopped while the user is asked', () => {
  const dimmer = (id: number, com: string) => ({ type: 'dimmer', data: { com, mode: 'COM', id } });
  const push = (m: unknown) => bus.subscribers.forEach((h) => h(m));
  const settle = async () => {
    for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
  };
  const drops = () =>
    vi.mocked(console.warn).mock.calls.filter(([text]) => text === '[LightController] 浏览器串口未就绪，静默丢弃命令:').map(([, com]) => com);

  it.each([
    { name: 'a stop alone', restart: false, written: [], replies: [], boxes: 1 },
    {
      name: 'a stop, then a new start with a command of its own, and the user connects',
      restart: true,
      written: [[2]],
      replies: [{ id: 2, ok: true, response: '41' }],
      boxes: 2,
    },
  ] as const)('$name: the stop closes the box as a refusal, and the discarded command is never written', async (c) => {
    vi.useFakeTimers();
    try {
      const port = new FakePort();
      const serial = installSerial([], port);
      box.answer = 'hold';
      bus.subscribers = [];
      bus.sent = [];
      const controller = ctl.createLightController();
      await controller.start();
      push(dimmer(1, '01'));
      await settle();
      expect(box.open).toHaveLength(1);
      controller.stop();
      await settle();
      expect(box.open[0].closed).toBe(true);
      // nothing was opened, read or decided for the stopped run
      expect(serial.requests).toBe(0);
      expect(port.opened).toBe(0);
      expect(sessionStorage.getItem('light_web_serial_decision')).toBeNull();
      if (c.restart) {
        await controller.start();
        push(dimmer(2, '02'));
        await settle();
        box.open[1].confirm();
        await settle();
      }
      expect(box.calls).toBe(c.boxes);
      expect(port.written).toEqual(c.written);
      if (c.written.length > 0) port.feed([0x41]);
      await vi.advanceTimersByTimeAsync(ctl.responseTimeoutMs);
      expect(bus.sent.map((m) => ({ id: m.data.id, ok: m.data.ok, response: m.data.response }))).toEqual(c.replies);
      expect(drops()).toEqual([]);
      controller.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { name: 'a known port is reopened', granted: true },
    { name: 'the user has picked a port', granted: false },
  ])('a stop while the port opens ($name): the port is closed again, never recorded nor read', async (c) => {
    vi.useFakeTimers();
    try {
      const port = new FakePort();
      let openNow!: () => void;
      port.openGate = new Promise<void>((r) => (openNow = r));
      installSerial(c.granted ? [port] : [], port);
      if (c.granted) sessionStorage.setItem('light_web_serial_decision', 'granted');
      bus.subscribers = [];
      bus.sent = [];
      const controller = ctl.createLightController();
      await controller.start();
      push(dimmer(1, '01'));
      await settle();
      controller.stop();
      openNow();
      await settle();
      expect(port.closed).toBe(1);
      expect(port.readers).toBe(0);
      expect(port.written).toEqual([]);
      expect(await bridge.writeSerial([9])).toBe(0);
      expect(bus.sent).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a command whose port lookup throws is dropped with a warning, and the next command goes on', async () => {
    vi.useFakeTimers();
    try {
      const port = new FakePort();
      installSerial([], port);
      bus.subscribers = [];
      bus.sent = [];
      const blocked = new DOMException('storage is blocked', 'SecurityError');
      // the first look at the stored decision fails, as a blocked session storage makes it
      const real = sessionStorage;
      let blockedOnce = true;
      vi.stubGlobal('sessionStorage', {
        getItem: (key: string) => {
          if (blockedOnce) {
            blockedOnce = false;
            throw blocked;
          }
          return real.getItem(key);
        },
        setItem: (key: string, value: string) => real.setItem(key, value),
      });
      const controller = ctl.createLightController();
      await controller.start();
      push(dimmer(1, '01'));
      push(dimmer(2, '02'));
      await settle();
      expect(drops()).toEqual(['01']);
      expect(vi.mocked(console.warn)).toHaveBeenCalledWith('[LightController] 浏览器串口未就绪，静默丢弃命令:', '01', blocked);
      expect(port.written).toEqual([[2]]);
      port.feed([0x42]);
      await vi.advanceTimersByTimeAsync(ctl.answerQuietGapMs);
      expect(bus.sent.map((m) => ({ id: m.data.id, response: m.data.response }))).toEqual([{ id: 2, response: '42' }]);
      controller.stop();
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });
});
