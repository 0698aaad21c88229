import { describe, expect, it, vi } from 'vitest';
import { freshControllerPerTest, type FakeShell, type PendingWrite } from './testing/fakeShell';

// A fake socket bus and a fake desktop-shell bridge around the real controller.
const bus = await vi.hoisted(async () => (await import('./testing/fakeShell')).createFakeSocketBus());
vi.mock('@/core/socketBus', () => bus.module);

// The shell path never asks the user; keep the component library out of these tests.
vi.mock('element-plus', () => ({ ElMessageBox: { confirm: () => Promise.reject('cancel') }, ElMessage: vi.fn() }));

const dimmer = (com: string, extra: Record<string, unknown> = {}, mode = 'COM') => ({
  type: 'dimmer',
  data: { com, mode, ...extra },
});
const push = bus.push;
const replies = () =>
  bus.sent.map(({ message: m }) => ({ id: m.data.id, ok: m.data.ok, response: m.data.response, error: m.data.error }));

let shell: FakeShell;
let mod: typeof import('./controller');

freshControllerPerTest(bus, async (s, m) => {
  shell = s;
  mod = m;
  await m.createLightController().start();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('light controller queue', () => {
  it('writes one command at a time and answers in message order', async () => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02 03', { id: 2 }));
    expect(shell.writes.map((w) => w.data)).toEqual([[1]]);
    shell.writes[0].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [0xaa] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(shell.writes.map((w) => w.data)).toEqual([[1], [2, 3]]);
    shell.writes[1].resolve(2);
    await settle();
    shell.emit('serial:received', { bytes: [0xbb, 0x01] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([
      { id: 1, ok: true, response: 'aa', error: '' },
      { id: 2, ok: true, response: 'bb 01', error: '' },
    ]);
  });

  it('ignores other messages silently and drops invalid hex with a warning', async () => {
    push({ type: 'message', title: 'x' });
    push(dimmer('zz', { id: 1 }));
    await settle();
    expect(shell.writes).toHaveLength(0);
    expect(console.warn).toHaveBeenCalledWith('[LightController] 忽略非法的灯控命令:', 'zz');
    expect(bus.sent).toEqual([]);
  });

  it('completes by a chunk that arrives before the write reports its count, without arming a time-out', async () => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02', { id: 2 }));
    shell.emit('serial:received', { bytes: [0x10] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([{ id: 1, ok: true, response: '10', error: '' }]);
    expect(shell.writes).toHaveLength(2); // the next one already started
    shell.writes[0].resolve(1); // the late count of the first write
    shell.writes[1].resolve(1);
    await settle();
    await vi.advanceTimersByTimeAsync(mod.responseTimeoutMs);
    // only the second command times out; the first left nothing behind
    expect(replies()).toEqual([
      { id: 1, ok: true, response: '10', error: '' },
      { id: 2, ok: false, response: '', error: '响应超时' },
    ]);
  });

  it('joins an answer split in chunks within the quiet gap into one reply', async () => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02', { id: 2 }));
    shell.writes[0].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [1, 2] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs - 5);
    shell.emit('serial:received', { bytes: [3] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs - 5);
    shell.emit('serial:received', { bytes: [4] });
    expect(bus.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([{ id: 1, ok: true, response: '01 02 03 04', error: '' }]);
    // a chunk after the gap belongs to the next command
    shell.writes[1].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [9] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()[1]).toEqual({ id: 2, ok: true, response: '09', error: '' });
  });

  it('bounds an answer that began before the write reported its count, then runs the next command', async () => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02', { id: 2 }));
    shell.emit('serial:received', { bytes: [0] }); // the answer begins before the count arrives
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs - 1);
    shell.writes[0].resolve(1);
    await settle();
    // A chunk every 15 ms, past the time-out counted from the end of the write.
    const step = mod.answerQuietGapMs - 5;
    const limit = Math.ceil(mod.responseTimeoutMs / step) + 5;
    let elapsed = 0;
    let emitted = 1;
    while (bus.sent.length === 0 && emitted < limit) {
      shell.emit('serial:received', { bytes: [emitted++ % 256] });
      await vi.advanceTimersByTimeAsync(step);
      elapsed += step;
    }
    // Ended by the bound, not by the end of the stream.
    expect(emitted).toBeLessThan(limit);
    expect(elapsed).toBeGreaterThanOrEqual(mod.responseTimeoutMs);
    expect(elapsed).toBeLessThan(mod.responseTimeoutMs + step);
    expect(replies()).toHaveLength(1);
    const [reply] = replies();
    expect(reply).toMatchObject({ id: 1, ok: true, error: '' });
    // Every chunk up to the bound, in order, in the one reply.
    const sent = reply.response.split(' ').map((h: string) => parseInt(h, 16));
    expect(sent).toEqual(Array.from({ length: emitted }, (_, i) => i % 256));
    expect(shell.writes.map((w) => w.data)).toEqual([[1], [2]]);
    shell.writes[1].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [0xee] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()[1]).toEqual({ id: 2, ok: true, response: 'ee', error: '' });
  });

  it('counts the time-out from the end of the write', async () => {
    push(dimmer('01', { id: 1 }));
    await vi.advanceTimersByTimeAsync(3000); // a slow write
    expect(bus.sent).toHaveLength(0);
    shell.writes[0].resolve(1);
    await settle();
    await vi.advanceTimersByTimeAsync(mod.responseTimeoutMs - 1);
    expect(bus.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(replies()).toEqual([{ id: 1, ok: false, response: '', error: '响应超时' }]);
  });

  it('stays bounded by the time-out while chunks keep coming, and answers with the bytes so far', async () => {
    push(dimmer('01', { id: 1 }));
    shell.writes[0].resolve(1);
    await settle();
    for (let t = 0; t < mod.responseTimeoutMs - 10; t += 10) {
      shell.emit('serial:received', { bytes: [t % 256] });
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(bus.sent).toHaveLength(0);
    shell.emit('serial:received', { bytes: [0xee] });
    await vi.advanceTimersByTimeAsync(10);
    expect(replies()).toHaveLength(1);
    expect(replies()[0]).toMatchObject({ id: 1, ok: true, error: '' });
    expect(replies()[0].response.split(' ')).toHaveLength(mod.responseTimeoutMs / 10);
    expect(replies()[0].response.endsWith('ee')).toBe(true);
  });

  it.each([
    ['a text', { error: 'device gone' }, 'device gone'],
    ['an empty text', { error: '' }, '串口错误'],
    ['no text', {}, '串口错误'],
  ])('an error event with %s completes the command', async (_n, payload, error) => {
    push(dimmer('01', { id: 1 }));
    shell.writes[0].resolve(1);
    await settle();
    shell.emit('serial:error', payload);
    expect(replies()).toEqual([{ id: 1, ok: false, response: '', error }]);
  });

  it.each([
    ['a rejected write', (w: PendingWrite) => w.reject('串口未连接: 未发现可用串口'), '[LightController] 串口写入异常:'],
    ['a write of nothing', (w: PendingWrite) => w.resolve(0), '[LightController] 未执行串口写入，静默丢弃命令:'],
  ])('%s drops the command with its warning and no reply; the next one starts', async (_n, finish, warning) => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02', { id: 2 }));
    finish(shell.writes[0]);
    await settle();
    expect(console.warn).toHaveBeenCalledWith(warning, expect.anything());
    expect(bus.sent).toHaveLength(0);
    expect(shell.writes).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bus.sent).toHaveLength(0); // a dropped command never times out
  });

  it('a failed write after an error event completed it leaves the next command alone', async () => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02', { id: 2 }));
    shell.emit('serial:error', { error: 'broken' });
    expect(shell.writes).toHaveLength(2);
    shell.writes[0].reject('late failure');
    await settle();
    shell.writes[1].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [5] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([
      { id: 1, ok: false, response: '', error: 'broken' },
      { id: 2, ok: true, response: '05', error: '' },
    ]);
  });
});

describe('light controller start and stop', () => {
  it('stop drops queued and in-flight commands without answers, also when the write ends later', async () => {
    push(dimmer('01', { id: 1 }));
    push(dimmer('02', { id: 2 }));
    mod.createLightController().stop();
    expect(bus.subscribers).toHaveLength(0);
    expect(shell.listeners.get('serial:received')!.size).toBe(0);
    shell.writes[0].resolve(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bus.sent).toHaveLength(0);
    expect(shell.writes).toHaveLength(1);
    expect(console.info).not.toHaveBeenCalledWith('[LightController] 串口写入', 1, 'B, 耗时', expect.anything(), 'ms');
  });

  it.each([
    ['writes', 1],
    ['writes nothing', 0],
  ])('a write discarded by a stop and a new start that %s ends without a log line, leaving the new command alone', async (_n, count) => {
    const c = mod.createLightController();
    push(dimmer('01', { id: 1 }));
    c.stop();
    await c.start();
    push(dimmer('02', { id: 2 }));
    expect(shell.writes.map((w) => w.data)).toEqual([[1], [2]]);
    vi.mocked(console.info).mockClear();
    shell.writes[0].resolve(count);
    await settle();
    expect(console.info).not.toHaveBeenCalled();
    expect(console.warn).not.toHaveBeenCalled();
    shell.writes[1].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [7] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([{ id: 2, ok: true, response: '07', error: '' }]);
  });

  it('shares one state: a second start does nothing, a stop and another object start afresh', async () => {
    const other = mod.createLightController();
    await other.start();
    expect(bus.subscribers).toHaveLength(1);
    push(dimmer('01', { id: 1 }));
    other.stop();
    await other.start();
    push(dimmer('02', { id: 2 }));
    expect(shell.writes.map((w) => w.data)).toEqual([[1], [2]]);
    shell.writes[1].resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [7] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([{ id: 2, ok: true, response: '07', error: '' }]);
  });

  it('start, stop and start again while the first waits for its listeners leave one listener per event', async () => {
    mod.createLightController().stop();
    // A bridge that answers each listen later and with an id of its own, as the shell does.
    const listening = new Map<number, { event: string; handler: (e: { event: string; payload: unknown }) => void }>();
    const answers: Array<() => void> = [];
    let nextId = 0;
    shell.listen = (event: string, handler: (e: { event: string; payload: unknown }) => void) =>
      new Promise((resolve) =>
        answers.push(() => {
          const id = ++nextId;
          listening.set(id, { event, handler });
          resolve(() => listening.delete(id));
        }),
      );
    const emit = (event: string, payload: unknown) =>
      [...listening.values()].filter((l) => l.event === event).forEach((l) => l.handler({ event, payload }));
    const answerAll = async () => {
      while (answers.length) {
        answers.shift()!();
        await settle();
      }
    };

    const c = mod.createLightController();
    const first = c.start();
    c.stop();
    const second = c.start();
    await answerAll();
    await Promise.all([first, second]);
    const count = (event: string) => [...listening.values()].filter((l) => l.event === event).length;
    expect([count('serial:received'), count('serial:error')]).toEqual([1, 1]);
    expect(bus.subscribers).toHaveLength(1);

    // Each chunk is counted once: a two-byte answer stays two bytes.
    push(dimmer('01', { id: 1 }));
    shell.writes[0].resolve(1);
    await settle();
    emit('serial:received', { bytes: [1, 2] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    expect(replies()).toEqual([{ id: 1, ok: true, response: '01 02', error: '' }]);
    c.stop();
    expect(listening.size).toBe(0);
  });

  it('a stop while start waits for its listeners ends start without subscribing', async () => {
    mod.createLightController().stop();
    const c = mod.createLightController();
    const starting = c.start();
    c.stop();
    await starting;
    expect(bus.subscribers).toHaveLength(0);
    expect(shell.listeners.get('serial:received')!.size).toBe(0);
    expect(shell.listeners.get('serial:error')!.size).toBe(0);
  });
});

describe('a command that could not be written', () => {
  let shown: string[];
  let notice: typeof import('./failureNotice');
  const watchNotices = async () => {
    // the module instance the fresh controller uses
    notice = await import('./failureNotice');
    shown = [];
    vi.spyOn(notice.failureNoticeHooks, 'show').mockImplementation((text) => void shown.push(text));
  };
  const failWrite = async (com: string, extra: Record<string, unknown> = {}, how: (w: PendingWrite) => void) => {
    const before = shell.writes.length;
    push(dimmer(com, extra));
    expect(shell.writes).toHaveLength(before + 1);
    how(shell.writes[before]);
    await settle();
  };
  const linkGone = (w: PendingWrite) => w.reject('串口未连接: 未发现可用串口');

  it.each([
    {
      name: 'a link that did not come up, for a command the back end names a table for',
      extra: { id: 1, table_name: '3号台' },
      how: linkGone,
      text: '灯控命令未发出：3号台（串口未连接: 未发现可用串口）',
    },
    {
      name: 'a failed write, for a command without a table',
      extra: { id: 2 },
      how: (w: PendingWrite) => w.reject('串口操作失败: write timed out after 1000 ms'),
      text: '灯控命令未发出：命令 a0 01 01 a2（串口操作失败: write timed out after 1000 ms）',
    },
    { name: 'a write of nothing', extra: { id: 3, tableName: 'VIP 1' }, how: (w: PendingWrite) => w.resolve(0), text: '灯控命令未发出：VIP 1（灯控未连接）' },
  ])('warns staff once of $name, and the back end hears nothing new', async ({ extra, how, text }) => {
    await watchNotices();
    await failWrite('a0 01 01 a2', extra, how);
    expect(shown).toEqual([text]);
    expect(bus.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bus.sent).toEqual([]);
  });

  it('says it at most once a minute while the link stays away, and at once after a write gets through', async () => {
    await watchNotices();
    await failWrite('01', { id: 1 }, linkGone);
    await vi.advanceTimersByTimeAsync(notice.FAILURE_NOTICE_INTERVAL_MS - 1);
    await failWrite('02', { id: 2 }, linkGone);
    await failWrite('03', { id: 3 }, (w) => w.resolve(0));
    expect(shown).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await failWrite('04', { id: 4 }, linkGone);
    expect(shown).toHaveLength(2);
    expect(shown[1]).toContain('命令 04');

    // the link is back: a command goes through, and the next failure is said at once
    push(dimmer('05', { id: 5 }));
    shell.writes.at(-1)!.resolve(1);
    await settle();
    shell.emit('serial:received', { bytes: [1] });
    await vi.advanceTimersByTimeAsync(mod.answerQuietGapMs);
    await failWrite('06', { id: 6 }, linkGone);
    expect(shown).toHaveLength(3);
    expect(shown[2]).toContain('命令 06');
  });

  it('names a long command by its start', async () => {
    await watchNotices();
    await failWrite('ab'.repeat(40), { id: 1 }, linkGone);
    expect(shown[0]).toBe(`灯控命令未发出：命令 ${'ab'.repeat(16)}…（串口未连接: 未发现可用串口）`);
  });

  it('says nothing of a write that a stop has overtaken', async () => {
    await watchNotices();
    push(dimmer('01', { id: 1 }));
    mod.createLightController().stop();
    shell.writes[0].reject('串口未连接: 未发现可用串口');
    await settle();
    expect(shown).toEqual([]);
  });
});
