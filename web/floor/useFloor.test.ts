process.env.TZ = 'Asia/Shanghai';

import { describe, expect, it, vi } from 'vitest';
import { refusal } from './api';
import { createFloor, type FloorDeps } from './useFloor';
import type { BillingRecord, TableRecord, TableType } from './tableView';
import type { SocketMessage } from '@/core/socketBus';

/** A controllable answer: resolve or reject it from the test. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every settled answer run its continuations (a zero-delay task, not a wait).
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const T0 = Date.parse('2025-03-01T12:00:00Z'); // 20:00:00 local
const local = (ms: number) => {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
};

interface World {
  types: TableType[];
  tables: Record<string, TableRecord[]>;
  info: Record<string, unknown>;
  billing: Record<string, BillingRecord | Error>;
}

/** The floor on an injected clock and interval, over an in-memory back end. */
function setup(world: Partial<World> = {}, opts: { stadiumId?: string; manualBilling?: boolean; manualList?: boolean } = {}) {
  const w: World = { types: [], tables: {}, info: {}, billing: {}, ...world };
  let now = T0;
  let intervalFn: (() => void) | null = null;
  const handlers = new Set<(m: SocketMessage) => void>();
  const openHandlers = new Set<() => void>();
  const calls = { typeList: [] as unknown[], list: [] as string[], info: [] as string[], billing: [] as unknown[] };
  const pendingBilling: Array<{ id: unknown; d: ReturnType<typeof deferred<BillingRecord>> }> = [];
  const pendingInfo: Array<{ id: string; d: ReturnType<typeof deferred<unknown>> }> = [];
  const pendingList: Array<{ typeCode: string; d: ReturnType<typeof deferred<TableRecord[]>> }> = [];
  const toast = { warning: vi.fn(), error: vi.fn() };
  const warn = vi.fn();
  const log = vi.fn();
  let manualInfo = false;
  const deps: FloorDeps = {
    tableApi: {
      typeList: async (p) => {
        calls.typeList.push(p);
        if ((w.types as unknown) instanceof Error) throw w.types;
        return structuredClone(w.types);
      },
      list: async ({ type_code }) => {
        calls.list.push(type_code);
        if (opts.manualList) {
          const d = deferred<TableRecord[]>();
          pendingList.push({ typeCode: type_code, d });
          return d.promise;
        }
        const list = w.tables[type_code];
        if (list === undefined) throw new Error(`类型 ${type_code} 加载失败`);
        return structuredClone(list);
      },
      info: ({ id }) => {
        calls.info.push(id);
        if (manualInfo) {
          const d = deferred<unknown>();
          pendingInfo.push({ id, d });
          return d.promise;
        }
        const answer = w.info[id];
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(structuredClone(answer));
      },
    },
    billingApi: {
      info: ({ id }) => {
        calls.billing.push(id);
        if (opts.manualBilling) {
          const d = deferred<BillingRecord>();
          pendingBilling.push({ id, d });
          return d.promise;
        }
        const b = w.billing[String(id)];
        return b instanceof Error ? Promise.reject(b) : Promise.resolve(structuredClone(b));
      },
    },
    now: () => now,
    stadiumId: () => opts.stadiumId ?? '1001',
    subscribe: (h) => {
      handlers.add(h);
      return () => handlers.delete(h);
    },
    subscribeOpen: (h) => {
      openHandlers.add(h);
      return () => openHandlers.delete(h);
    },
    toast,
    warn,
    log,
    setInterval: (fn, ms) => {
      expect(ms).toBe(1000);
      intervalFn = fn;
      return 1;
    },
    clearInterval: () => {
      intervalFn = null;
    },
  };
  const floor = createFloor(deps);
  return {
    floor,
    world: w,
    calls,
    toast,
    warn,
    log,
    pendingBilling,
    pendingInfo,
    pendingList,
    manualInfo: () => (manualInfo = true),
    handlers,
    setNow: (ms: number) => (now = ms),
    now: () => now,
    /** Advances the clock second by second, running the interval. */
    async advance(seconds: number) {
      for (let i = 0; i < seconds; i++) {
        now += 1000;
        intervalFn?.();
        await flush();
      }
    },
    push: (m: SocketMessage) => handlers.forEach((h) => h(m)),
    /** The socket opens: for the first time, or again after an outage. */
    socketOpens: () => openHandlers.forEach((h) => h()),
    openHandlers,
    async start() {
      floor.start();
      await flush();
    },
    get intervalRunning() {
      return intervalFn !== null;
    },
  };
}

const tableById = (f: ReturnType<typeof setup>, id: string) => f.floor.findTable(id)!;

describe('loading the floor', () => {
  it('sorts and de-duplicates types, loads each once, counts per tab', async () => {
    const f = setup({
      types: [
        { code: 'b', name: '斯诺克', sort: 2 },
        { code: 'a', name: '中式', sort: 1 },
        { code: 'a', name: '重复', sort: 0 },
        { id: 7, name: '', sort: 2 },
      ],
      tables: {
        a: [
          { id: 1, number: 1, status: 2, sort: 2 },
          { id: 2, number: 2, status: 5, sort: 1 },
          { id: 1, number: 9, status: 1, sort: 3 },
          { id: 3, number: 3, status: 1 },
        ],
        b: [{ id: 3, number: 3, status: 3 }, { id: 4, number: 4, status: 1 }],
        '7': [],
      },
    });
    await f.start();
    expect(f.calls.typeList).toEqual([{ stadium_id: '1001' }]);
    expect(f.calls.list.sort()).toEqual(['7', 'a', 'b']);
    expect(f.floor.tableTabs.value.map((t) => `${t.id}:${t.name}(${t.count})${t.active ? '*' : ''}`)).toEqual([
      'all:全部(2/4)*',
      'a:重复(2/3)',
      'b:斯诺克(1/2)',
      '7:未命名类型(0/0)',
    ]);
    expect(f.floor.tablesOfType('a').map((t) => t.no)).toEqual([3, 2, 1]);
    // table 3 sits in two types: "全部" shows it once, under the earlier type
    expect(f.floor.allTables.value.map((t) => `${t.id}/${t.group}`)).toEqual(['3/重复', '2/重复', '1/重复', '4/斯诺克']);
    await f.floor.selectTab({ id: 'b' });
    await f.floor.selectTab({ id: 'all' });
    expect(f.calls.list).toHaveLength(3);
    expect(f.floor.visibleTables.value).toHaveLength(4);
    expect(f.toast.error).not.toHaveBeenCalled();
  });

  it('without a venue id warns and requests nothing; clock and pushes still run', async () => {
    const f = setup({ types: [{ code: 'a' }] }, { stadiumId: '' });
    await f.start();
    expect(f.toast.warning).toHaveBeenCalledWith('未获取到当前登录店铺，请重新登录后再查看房台');
    expect(f.calls.typeList).toEqual([]);
    expect(f.floor.tableTabs.value).toEqual([{ id: 'all', name: '全部', count: '0/0', active: true }]);
    expect(f.intervalRunning).toBe(true);
    expect(f.handlers.size).toBe(1);
  });

  it.each([
    ['a failing type', { a: [{ id: 1, number: 1 }] }, '类型 b 加载失败'],
    ['a list that is not a list', { a: [{ id: 1, number: 1 }], b: { x: 1 } as unknown as TableRecord[] }, '房台列表加载失败'],
  ])('%s: one error toast, the others stored, retried when selected', async (_n, tables, message) => {
    const f = setup({ types: [{ code: 'a' }, { code: 'b' }], tables });
    await f.start();
    expect(f.toast.error.mock.calls).toEqual([[message]]);
    expect(f.floor.tablesOfType('a')).toHaveLength(1);
    expect(f.floor.tableTabs.value[2].count).toBe('0/0');
    f.world.tables.b = [{ id: 2, number: 2, status: 2 }];
    await f.floor.selectTab({ id: 'b' });
    expect(f.calls.list.filter((k) => k === 'b')).toHaveLength(2);
    expect(f.floor.tableTabs.value[2].count).toBe('1/1');
  });

  it('a tab whose load runs shares it', async () => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [] } }, { manualList: true });
    await f.floor.selectTab({ id: 'a' }); // before the types arrived: nothing to load
    const floorLoad = f.floor.loadFloor();
    await flush(); // the types are in and the floor's load of 'a' runs
    const p1 = f.floor.selectTab({ id: 'a' });
    const p2 = f.floor.loadAllTypeTables();
    f.pendingList[0].d.resolve([]);
    await Promise.all([floorLoad, p1, p2]);
    expect(f.calls.list).toEqual(['a']);
  });
});

describe('clock on the injected server time', () => {
  const running = (id: number, startedAt: number, extra: Partial<BillingRecord> = {}, rec: TableRecord = {}): TableRecord => ({
    id,
    number: id,
    status: 2,
    order_id: 100 + id,
    billing_id: 200 + id,
    billings: [{ id: 200 + id, status: 1, amount: 0, start_time: local(startedAt), ...extra }],
    ...rec,
  });

  it('elapsed time across midnight, a future opening, 100 hours', async () => {
    const midnight = Date.parse('2025-03-01T16:00:00Z'); // 2025-03-02 00:00:00 local
    const f = setup({
      types: [{ code: 'a' }],
      tables: {
        a: [
          running(1, midnight - 90_000),
          running(2, midnight + 3_600_000),
          running(3, midnight - 100 * 3600_000),
          { id: 4, number: 4, status: 3, order_id: 5, open_time: local(midnight - 60_000) },
          { id: 5, number: 5, status: 4, order_id: 6, billings: [{ id: 1, status: 1, start_time: local(midnight - 60_000) }] },
        ],
      },
    });
    f.setNow(midnight - 30_500);
    await f.start();
    expect(tableById(f, '1').time).toBe('00:00:59');
    await f.advance(31);
    const times = ['1', '2', '3', '4', '5'].map((id) => [tableById(f, id).time, tableById(f, id).timeLabel]);
    expect(times).toEqual([
      ['00:01:30', ''],
      ['00:00:00', ''],
      ['100:00:00', ''],
      [undefined, undefined],
      [undefined, undefined],
    ]);
  });

  it('a paused table gets its elapsed time once and stands still; it is not re-read', async () => {
    const opened = T0 - 600_000;
    const f = setup({
      types: [{ code: 'a' }],
      tables: { a: [running(1, opened, { status: 2 })] },
    });
    await f.start();
    expect([tableById(f, '1').billingPaused, tableById(f, '1').time]).toEqual([true, '00:10:00']);
    await f.advance(130);
    expect(tableById(f, '1').time).toBe('00:10:00');
    expect(f.calls.billing).toEqual([]);
  });

  it('a timed table counts down, rounding up, then keeps its last text', async () => {
    const f = setup({
      types: [{ code: 'a' }],
      tables: { a: [running(1, T0 - 60_000, { stop_time: local(T0 + 3_600_000) })] },
      billing: {},
    });
    f.setNow(T0 + 800); // 3599.2 s left
    await f.start();
    expect([tableById(f, '1').timeLabel, tableById(f, '1').time]).toEqual(['剩', '01:00:00']);
    // across the end: the text stops at 00:00:01 and does not switch to elapsed time
    f.setNow(T0 + 3_600_000 - 1500);
    await f.advance(1);
    expect(tableById(f, '1').time).toBe('00:00:01');
    f.world.billing['201'] = { id: 201, status: 1, start_time: local(T0 - 60_000), stop_time: local(T0 + 3_600_000) };
    await f.advance(5);
    expect([tableById(f, '1').timeLabel, tableById(f, '1').time]).toEqual(['剩', '00:00:01']);
  });

  it('a tick writes only text that changed', async () => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [running(1, T0 - 5_000), { id: 2, number: 2, status: 1 }] } });
    await f.start();
    const t1 = tableById(f, '1');
    const t2 = tableById(f, '2');
    expect([t1.time, t2.time]).toEqual(['00:00:05', undefined]);
    f.setNow(T0 + 400); // same whole second
    f.floor.tickTables(false);
    expect(t1.time).toBe('00:00:05');
  });
});

describe('per-minute billing re-read', () => {
  const runningAt = (id: number, startedAt: number, status: unknown = 1, amount = 100): TableRecord => ({
    id,
    number: id,
    status: 2,
    order_id: 100 + id,
    billings: [{ id: 200 + id, status: status as number, amount, start_time: local(startedAt) }],
  });

  it('re-reads when the running time passes each whole minute, not on the first tick after loading', async () => {
    const f = setup({
      types: [{ code: 'a' }],
      tables: { a: [runningAt(1, T0 - 59_000), runningAt(2, T0 - 150_000)] },
      billing: {
        '201': { id: 201, status: 1, amount: 250, start_time: local(T0 - 59_000) },
        '202': { id: 202, status: 1, amount: 990, start_time: local(T0 - 150_000) },
      },
    });
    await f.start();
    await f.advance(1); // table 1 at 60 s: due; table 2 at 151 s was read at load in minute 2
    expect(f.calls.billing).toEqual([201]);
    expect(tableById(f, '1').amount).toBe(2.5);
    expect(tableById(f, '1').billings![0].syncMinuteAt).toBe(1);
    await f.advance(29); // table 2 reaches 180 s
    expect(f.calls.billing).toEqual([201, 202]);
    expect(tableById(f, '2').amount).toBe(9.9);
    await f.advance(31); // table 1 at 120 s
    expect(f.calls.billing).toEqual([201, 202, 201]);
  });

  it('a floor of running tables spreads its re-reads over the minute', async () => {
    const records = Array.from({ length: 120 }, (_, i) => runningAt(i + 1, T0 - 61_000 - i * 500));
    const billing = Object.fromEntries(records.map((r) => [String(r.billings![0].id), { ...r.billings![0] }]));
    const f = setup({ types: [{ code: 'a' }], tables: { a: records }, billing });
    await f.start();
    const perSecond: number[] = [];
    for (let s = 0; s < 120; s++) {
      const before = f.calls.billing.length;
      await f.advance(1);
      perSecond.push(f.calls.billing.length - before);
    }
    expect(Math.max(...perSecond)).toBeLessThanOrEqual(3);
    expect(perSecond.slice(0, 60).reduce((a, b) => a + b, 0)).toBe(120);
    expect(perSecond.slice(60).reduce((a, b) => a + b, 0)).toBe(120);
  });

  it('holds one request in flight per billing; a failure is retried on the next tick', async () => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] } }, { manualBilling: true });
    await f.start();
    await f.advance(5);
    expect(f.calls.billing).toEqual([201]);
    f.pendingBilling[0].d.reject(new Error('timeout'));
    await flush();
    expect(f.warn).toHaveBeenCalledWith('[billing/info] 定时计费内容同步失败', { tableId: '1', orderId: '101', error: new Error('timeout') });
    await f.advance(1);
    expect(f.calls.billing).toHaveLength(2);
    await f.advance(3);
    expect(f.calls.billing).toHaveLength(2);
    f.pendingBilling[1].d.resolve({ id: 201, status: 1, amount: 777, start_time: local(T0 - 59_000) });
    await flush();
    expect(tableById(f, '1').amount).toBe(7.77);
    await f.advance(30);
    expect(f.calls.billing).toHaveLength(2);
  });

  it('one request in flight per billing also when two tiles hold it, as a change on the page leaves them', async () => {
    const copied = { ...runningAt(2, T0 - 59_000), billings: runningAt(1, T0 - 59_000).billings };
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000), copied] } }, { manualBilling: true });
    await f.start();
    await f.advance(3);
    expect(f.calls.billing).toEqual([201]);
    f.pendingBilling[0].d.resolve({ id: 201, status: 1, amount: 250, start_time: local(T0 - 59_000) });
    await flush();
    await f.advance(1);
    expect(f.calls.billing).toEqual([201, 201]);
    f.pendingBilling[1].d.resolve({ id: 201, status: 1, amount: 260, start_time: local(T0 - 59_000) });
    await f.advance(30);
    expect([f.calls.billing.length, tableById(f, '1').amount, tableById(f, '2').amount]).toEqual([2, 2.5, 2.6]);
  });

  it.each([
    ['with its tick', 0],
    ['300 ms after its tick', 300],
    ['just before the next tick', 999],
  ])('a failure that arrives %s is retried on the next tick', async (_n, latency) => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] } }, { manualBilling: true });
    await f.start();
    await f.advance(1);
    expect(f.calls.billing).toEqual([201]);
    f.setNow(f.now() + latency);
    f.pendingBilling[0].d.reject(new Error('timeout'));
    await flush();
    f.setNow(f.now() - latency);
    await f.advance(1);
    expect(f.calls.billing).toEqual([201, 201]);
  });

  it('a back end that keeps failing is asked again after 1, then 2, 4, 8... seconds', async () => {
    const f = setup({
      types: [{ code: 'a' }],
      tables: { a: [runningAt(1, T0 - 59_000)] },
      billing: { '201': new Error('502') },
    });
    await f.start();
    const times: number[] = [];
    for (let s = 1; s <= 40; s++) {
      const before = f.calls.billing.length;
      await f.advance(1);
      if (f.calls.billing.length > before) times.push(s);
    }
    expect(times).toEqual([1, 2, 4, 8, 16, 32]);
    f.world.billing['201'] = { id: 201, status: 1, amount: 640, start_time: local(T0 - 59_000) };
    await f.advance(64 - 40);
    expect(tableById(f, '1').amount).toBe(6.4);
    const after = f.calls.billing.length;
    await f.advance(30);
    expect(f.calls.billing.length).toBe(after);
  });

  it.each([
    ['the text 1 is no running status', runningAt(1, T0 - 600_000, '1'), 0],
    ['a paused billing', runningAt(1, T0 - 600_000, 2), 0],
    ['an empty billing list', { ...runningAt(1, T0 - 600_000), billings: [] }, 0],
    ['a soon table', { ...runningAt(1, T0 - 600_000), status: 4 }, 0],
    ['a billing that starts 30 s from now, still in its first minute a minute later', runningAt(1, T0 + 30_000), 0],
  ])('%s is not re-read', async (_n, record, count) => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [record] } });
    await f.start();
    await f.advance(61);
    expect(f.calls.billing).toHaveLength(count);
  });

  it.each([
    ['an id of another type', { id: '201', status: 1, amount: 5000 }],
    ['an order that changed meanwhile', { id: 201, status: 1, amount: 5000 }],
  ])('drops an answer with %s', async (name, answer) => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] } }, { manualBilling: true });
    await f.start();
    await f.advance(1);
    if (name.startsWith('an order')) {
      f.world.info['1'] = { ...runningAt(1, T0 - 59_000), order_id: 999 };
      await f.floor.refreshTable('1');
    }
    f.pendingBilling[0].d.resolve(answer as BillingRecord);
    await flush();
    expect(tableById(f, '1').amount).toBe(1);
  });

  const pausedAt = (id: number, startedAt: number, amount: number): TableRecord => {
    const record = runningAt(id, startedAt);
    record.billings![0] = { ...record.billings![0], status: 2, amount };
    return record;
  };

  it.each([
    {
      name: 'refreshed after the request left (a pause): dropped, the pause stands',
      refreshes: [pausedAt(1, T0 - 59_000, 300)],
      refreshLeavesFirst: false,
      answer: { id: 201, status: 1, amount: 4321 },
      seen: { amount: 3, billingPaused: true },
    },
    {
      name: 'paused and resumed after the request left: the late "paused" answer is dropped, the table runs',
      refreshes: [pausedAt(1, T0 - 59_000, 300), { ...runningAt(1, T0 - 59_000), billings: [{ id: 201, status: 1, amount: 310, start_time: local(T0 - 59_000) }] }],
      refreshLeavesFirst: false,
      answer: { id: 201, status: 2, amount: 4321 },
      seen: { amount: 3.1, billingPaused: false },
    },
    {
      name: 'replaced by a refresh whose request left before it: the answer still applies',
      refreshes: [runningAt(1, T0 - 59_000)],
      refreshLeavesFirst: true,
      answer: { id: 201, status: 1, amount: 4321 },
      seen: { amount: 43.21, billingPaused: false },
    },
  ])('a re-read answer for a table whose view was replaced meanwhile: $name', async (c) => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] } }, { manualBilling: true });
    await f.start();
    const before = tableById(f, '1');
    f.manualInfo();
    const refreshes: Promise<void>[] = [];
    if (c.refreshLeavesFirst) refreshes.push(f.floor.refreshTable('1'));
    await f.advance(1);
    expect(f.calls.billing).toEqual([201]);
    if (!c.refreshLeavesFirst) for (const _ of c.refreshes) refreshes.push(f.floor.refreshTable('1'));
    c.refreshes.forEach((record, i) => f.pendingInfo[i].d.resolve(record));
    await Promise.all(refreshes);
    expect(tableById(f, '1')).not.toBe(before);
    f.pendingBilling[0].d.resolve({ ...c.answer, start_time: local(T0 - 59_000) } as BillingRecord);
    await flush();
    expect(tableById(f, '1')).toMatchObject(c.seen);
  });

  // the table as a read of it that left before or after the re-read sees it: 200 fen, or closed
  const at200 = runningAt(1, T0 - 59_000, 1, 200);
  const closed: TableRecord = { id: 1, number: 1, status: 1 };
  it.each([
    { name: 'a refresh left before the re-read, answers after it: the re-read amount stands', via: 'refresh', readFirst: true, read: at200, seen: { status: 'active', amount: 3 } },
    { name: 'a catch-up left before the re-read, answers after it: the re-read amount stands', via: 'catch-up', readFirst: true, read: at200, seen: { status: 'active', amount: 3 } },
    { name: 'a refresh left before the re-read, answers after it, the table closed: it shows closed', via: 'refresh', readFirst: true, read: closed, seen: { status: 'idle', amount: 0 } },
    { name: 'a refresh left after the re-read, answers after it: the refresh stands', via: 'refresh', readFirst: false, read: at200, seen: { status: 'active', amount: 2 } },
  ])('of a table read and a re-read of one table the later request wins: $name', async (c) => {
    const catchUp = c.via === 'catch-up';
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] } }, { manualBilling: true, manualList: catchUp });
    await f.start();
    if (catchUp) {
      f.pendingList[0].d.resolve([runningAt(1, T0 - 59_000)]);
      await flush();
    }
    f.manualInfo();
    let read: Promise<void> | undefined;
    const readTable = () => (catchUp ? (f.socketOpens(), flush()) : f.floor.refreshTable('1'));
    const answerRead = () => (catchUp ? f.pendingList[1] : f.pendingInfo[0]).d.resolve(c.read as never);
    if (c.readFirst) read = readTable();
    await f.advance(1);
    expect(f.calls.billing).toEqual([201]);
    read ??= readTable();
    f.pendingBilling[0].d.resolve({ id: 201, status: 1, amount: 300, start_time: local(T0 - 59_000) });
    await flush();
    expect(tableById(f, '1').amount).toBe(3);
    answerRead();
    await read;
    await flush();
    expect(tableById(f, '1')).toMatchObject(c.seen);
    await f.advance(30);
    expect(tableById(f, '1')).toMatchObject(c.seen);
  });

  it.each([
    { name: 'a push then refreshes the table', push: true, failing: false, reads: 3 },
    { name: 'nothing else reads the table', push: false, failing: false, reads: 3 },
    // the minute-long wait counts from the move (the first tick after it): over by the third minute
    { name: 'its re-reads were failing, the last wait a minute long', push: false, failing: true, reads: 3 },
  ])('after the clock moves back ten minutes the billing is re-read each minute again: $name', async ({ push, failing, reads }) => {
    const billing = { id: 201, status: 1, amount: 100, start_time: local(T0 - 59_000) };
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] }, billing: { '201': billing }, info: { '1': runningAt(1, T0 - 59_000) } });
    f.setNow(T0 + 600_000); // the page's clock ten minutes fast
    await f.start();
    if (failing) {
      f.world.billing['201'] = new Error('502');
      await f.advance(100); // tries at 1, 2, 4, 8, 16, 32 and 64 s: the next wait is a minute
      expect(f.calls.billing).toHaveLength(7);
      f.world.billing['201'] = billing;
      f.calls.billing.splice(0, 6);
    } else {
      await f.advance(1);
    }
    expect(f.calls.billing).toEqual([201]);
    f.setNow(f.now() - 600_000); // corrected by the server's time
    if (push) {
      f.push({ type: 'table', data: { table_id: 1 } });
      await flush();
      expect(f.calls.info).toEqual(['1']);
    }
    await f.advance(180);
    expect(f.calls.billing).toHaveLength(1 + reads);
  });

  it('a re-read that failed while the clock was fast waits from the correction, not from its next whole minute', async () => {
    // The page's clock 68 s fast: the billing is read at the page's minute 3 (the back end's
    // minute 1), then fails four times at the page's minute 4 (the last wait 8 s). The server's
    // time then sets the clock right at the back end's minute 3: the billing counts as read for
    // it, and its next re-read falls due at minute 4, 60 s on; the 8 s are long over by then.
    const billing = { id: 201, status: 1, amount: 100, start_time: local(T0 - 59_000) };
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] }, billing: { '201': billing } });
    f.setNow(T0 + 68_000);
    await f.start();
    await f.advance(53); // the page's T0+121 s: minute 3
    expect(f.calls.billing).toEqual([201]);
    f.world.billing['201'] = new Error('500');
    await f.advance(67); // minute 4 at the page's T0+181 s: tries at 181, 182, 184 and 188 s
    expect(f.calls.billing).toHaveLength(5);
    f.world.billing['201'] = { ...billing, amount: 400 };
    f.setNow(T0 + 120_000);
    const times: number[] = [];
    for (let s = 1; s <= 70; s++) {
      const before = f.calls.billing.length;
      await f.advance(1);
      if (f.calls.billing.length > before) times.push(s);
    }
    expect(times).toEqual([61]);
    expect(tableById(f, '1').amount).toBe(4);
  });

  it.each([
    ['no data', null],
    ['a billing id of another type', { id: '201', status: 1, amount: 5000 }],
  ])('an answer with %s is dropped, yet counts the billing as read for its minute', async (_n, answer) => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [runningAt(1, T0 - 59_000)] }, billing: { '201': answer as BillingRecord } });
    await f.start();
    await f.advance(30);
    expect(f.calls.billing).toEqual([201]);
    expect(tableById(f, '1').amount).toBe(1);
    await f.advance(31); // the next whole minute at 120 s
    expect(f.calls.billing).toEqual([201, 201]);
  });
});

describe('refreshing one table', () => {
  const types = [{ code: 'a', name: '中式' }, { code: 'b', name: '美式' }];
  const tables = { a: [{ id: 1, number: 1, status: 1 }], b: [{ id: 1, number: 1, status: 1 }, { id: 2, number: 2, status: 1 }] };

  it('replaces the entry in every stored list that holds it, each in its own group, and the selection; ticks', async () => {
    const f = setup({ types, tables, info: { '1': { data: { table: { id: 1, number: 1, status: 2, order_id: 3, open_time: local(T0 - 65_000), billings: [] } } } } });
    await f.start();
    f.floor.selectTable(tableById(f, '1'));
    const b1 = f.floor.tablesOfType('b')[0];
    await f.floor.refreshTable('1');
    const fresh = tableById(f, '1');
    expect(f.floor.selectedTable.value).toBe(fresh);
    expect([fresh.status, fresh.group, fresh.time]).toEqual(['active', '中式', '00:01:05']);
    // the other type's tab shows the same read, not the table as it was
    const inB = f.floor.tablesOfType('b')[0];
    expect(inB).not.toBe(b1);
    expect([inB.status, inB.group, inB.time]).toEqual(['active', '美式', '00:01:05']);
  });

  it.each([
    ['no record in the answer', { data: { nothing: 1 } }],
    ['a record of a table not on the floor', { id: 9, number: 9 }],
    ['a record with a null id', { id: null, number: 1 }],
  ])('fails with 桌台信息返回格式无效 on %s', async (_n, answer) => {
    const f = setup({ types, tables, info: { '1': answer } });
    await f.start();
    await expect(f.floor.refreshTable('1')).rejects.toThrow('桌台信息返回格式无效');
  });

  it('of two overlapping refreshes the later request wins, whatever the order of answers', async () => {
    const f = setup({ types, tables });
    await f.start();
    f.manualInfo();
    const first = f.floor.refreshTable('2');
    const second = f.floor.refreshTable('2');
    f.pendingInfo[1].d.resolve({ id: 2, number: 2, status: 2, order_id: 8 });
    await second;
    f.pendingInfo[0].d.resolve({ id: 2, number: 2, status: 1 });
    await first;
    expect(tableById(f, '2').status).toBe('active');
    // in order: both apply, the later last
    const third = f.floor.refreshTable('2');
    const fourth = f.floor.refreshTable('2');
    f.pendingInfo[2].d.resolve({ id: 2, number: 2, status: 5 });
    await third;
    expect(tableById(f, '2').status).toBe('unavailable');
    f.pendingInfo[3].d.resolve({ id: 2, number: 2, status: 3 });
    await fourth;
    expect(tableById(f, '2').status).toBe('member');
  });

  it('a refreshed running billing counts as current: no re-read on the next tick', async () => {
    const f = setup({ types, tables });
    await f.start();
    f.world.info['2'] = { id: 2, number: 2, status: 2, order_id: 8, billings: [{ id: 5, status: 1, start_time: local(T0 - 600_000) }] };
    await f.floor.refreshTable('2');
    await f.advance(59);
    expect(f.calls.billing).toEqual([]);
    await f.advance(1);
    expect(f.calls.billing).toEqual([5]);
  });
});

describe('socket pushes', () => {
  it.each([
    [{ type: 'TABLE_UPDATE', data: { table_id: 2 } }, ['2']],
    [{ type: 'table', data: { table_id: '1' } }, ['1']],
    [{ type: 'order', data: { table_id: 2 } }, []],
    [{ type: 'table', data: [{ table_id: 2 }] }, []],
    [{ type: 'table', data: { id: 2 } }, []],
    [{ type: 'table', data: { table_id: 99 } }, []],
  ])('%j refreshes %j', async (message, refreshed) => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [{ id: 1, number: 1 }, { id: 2, number: 2 }] }, info: { '1': { id: 1, number: 1 }, '2': { id: 2, number: 2 } } });
    await f.start();
    f.push(message as SocketMessage);
    await flush();
    expect(f.calls.info).toEqual(refreshed);
    expect(f.toast.error).not.toHaveBeenCalled();
  });

  it('a failing push refresh shows nothing; stop ends the clock and the subscription', async () => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [{ id: 1, number: 1 }] }, info: { '1': { bad: true } } });
    await f.start();
    f.push({ type: 'table', data: { table_id: 1 } });
    await flush();
    expect(f.toast.error).not.toHaveBeenCalled();
    f.floor.stop();
    expect([f.intervalRunning, f.handlers.size]).toEqual([false, 0]);
  });
});

describe('catching up after a socket outage', () => {
  const types = [{ code: 'a', name: '中式' }, { code: 'b', name: '美式' }, { code: 'c', name: '斯诺克' }];
  const running = (id: number, orderId: number): TableRecord => ({ id, number: id, status: 2, order_id: orderId, open_time: local(T0 - 600_000), billings: [] });
  const free = (id: number): TableRecord => ({ id, number: id, status: 1 });
  const statuses = (f: ReturnType<typeof setup>) => f.floor.allTables.value.map((t) => `${t.id}:${t.status}`);
  /** One type whose reads the test answers, its first load answered with `first`. */
  async function loadedByHand(first = [free(1)]) {
    const f = setup({ types: [types[0]], tables: {} }, { manualList: true });
    f.floor.start();
    await flush();
    f.pendingList[0].d.resolve(first);
    await flush();
    return f;
  }

  it('any open, the first included, reads every type again and shows the truth', async () => {
    // type c fails to load: the open reads it again too (it stays failing here)
    const f = setup({ types, tables: { a: [free(1), running(2, 80)], b: [free(3)] } });
    await f.start();
    f.floor.selectTable(tableById(f, '2'));
    expect(statuses(f)).toEqual(['1:idle', '2:active', '3:idle']);
    // meanwhile on the back end, the pushes lost: table 1 opened, table 2 closed, table 3 gone,
    // table 4 added (the floor's reads left before the socket's first open too)
    f.world.tables = { a: [running(1, 81), free(2)], b: [free(4)] };
    f.socketOpens();
    await flush();
    expect(f.calls.list).toEqual(['a', 'b', 'c', 'a', 'b', 'c']);
    expect(statuses(f)).toEqual(['1:active', '2:idle', '4:idle']);
    expect(tableById(f, '1').time).toBe('00:10:00');
    // the selection follows its table's new view
    expect(f.floor.selectedTable.value).toBe(tableById(f, '2'));
    expect(f.floor.tableTabs.value.map((t) => t.count)).toEqual(['1/3', '1/2', '0/1', '0/0']);
  });

  it('an open before the types are in reads nothing more: the loads that follow it read the truth', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } }, { manualList: true });
    f.socketOpens();
    f.floor.start();
    f.socketOpens();
    await flush();
    f.pendingList[0].d.resolve([free(1)]);
    await f.advance(5);
    expect(f.calls.list).toEqual(['a']);
  });

  it.each([
    { name: 'moved to another type, its old type answering first: it stays selected', moved: true, first: 'a', kept: true },
    { name: 'moved to another type, its new type answering first: it stays selected', moved: true, first: 'b', kept: true },
    { name: 'listed by no type any more: the selection goes, and the tiles come back', moved: false, first: 'a', kept: false },
    // a type still behind counts as a catch-up still out
    { name: 'moved to another type whose list fails three times first: it stays selected', moved: true, first: 'a', kept: true, bFails: 3 },
  ])('a selected table after an outage, $name', async ({ moved, first, kept, bFails = 0 }) => {
    const f = setup({ types: [types[0], types[1]], tables: {} }, { manualList: true });
    f.floor.start();
    await flush();
    f.pendingList[0].d.resolve([running(5, 80), free(1)]);
    f.pendingList[1].d.resolve([free(2)]);
    await flush();
    f.floor.selectTable(tableById(f, '5'));
    f.floor.showWorkspace('products');
    f.socketOpens();
    await flush();
    const answers = { a: [free(1)], b: moved ? [free(2), running(5, 80)] : [free(2)] };
    const reads = { a: f.pendingList[2], b: f.pendingList[3] };
    expect([reads.a.typeCode, reads.b.typeCode]).toEqual(['a', 'b']);
    for (const key of first === 'a' ? (['a', 'b'] as const) : (['b', 'a'] as const)) {
      for (let i = 0; key === 'b' && i < bFails; i++) {
        f.pendingList[f.pendingList.length - 1].d.reject(new Error('500'));
        await f.advance(i === 0 ? 1 : 2 ** i); // tried again after 1, 2, 4 s
        expect([f.floor.selectedTable.value?.id, f.floor.workspace.value]).toEqual(['5', 'products']);
        reads.b = f.pendingList[f.pendingList.length - 1];
      }
      reads[key].d.resolve(answers[key]);
      await flush();
    }
    if (kept) {
      expect(f.floor.selectedTable.value).toBe(tableById(f, '5'));
      expect([tableById(f, '5').group, f.floor.workspace.value]).toEqual(['美式', 'products']);
    } else {
      expect([f.floor.selectedTable.value, f.floor.workspace.value]).toEqual([null, 'tables']);
    }
  });

  it('one read per type at a time: opens while it runs bring one more read after it, not one each', async () => {
    const f = await loadedByHand();
    f.socketOpens();
    f.socketOpens();
    f.socketOpens();
    await flush();
    expect(f.calls.list).toEqual(['a', 'a']);
    f.pendingList[1].d.resolve([running(1, 81)]);
    await flush();
    expect(f.calls.list).toEqual(['a', 'a', 'a']);
    f.pendingList[2].d.resolve([free(1)]);
    await flush();
    expect(f.calls.list).toEqual(['a', 'a', 'a']);
    expect(statuses(f)).toEqual(['1:idle']);
  });

  it.each([
    { name: 'two opens, the first read fails: the read asked for meanwhile follows it', opens: 2, failing: 1, reads: 3 },
    { name: 'one open, its only read fails: tried again a second later', opens: 1, failing: 1, reads: 3 },
    { name: 'one open, three reads fail: tried again after 1, 2 and 4 s', opens: 1, failing: 3, reads: 5 },
  ])('a failed catch-up is made up for: $name', async ({ opens, failing, reads }) => {
    const f = await loadedByHand();
    // meanwhile table 1 was opened on the back end
    for (let i = 0; i < opens; i++) f.socketOpens();
    await flush();
    // every read fails until `failing` have failed, then the back end answers
    const answered = new Set<number>();
    for (let s = 0; s < 60; s++) {
      f.pendingList.forEach((p, i) => {
        if (i === 0 || answered.has(i)) return;
        answered.add(i);
        if (answered.size <= failing) p.d.reject(new Error('网络异常'));
        else p.d.resolve([running(1, 81)]);
      });
      await f.advance(1);
    }
    expect(statuses(f)).toEqual(['1:active']);
    expect(f.calls.list).toHaveLength(reads);
    // staff are told once that the floor is behind, as when the first load fails
    expect(f.toast.error.mock.calls).toEqual(opens === 2 && failing === 1 ? [] : [['网络异常']]);
  });

  it('a catch-up that keeps failing waits 1, 2, 4, 8... s up to a minute, and stops with the floor', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } });
    await f.start();
    delete f.world.tables.a;
    f.socketOpens();
    await flush();
    const times: number[] = [];
    for (let s = 1; s <= 200; s++) {
      const before = f.calls.list.length;
      await f.advance(1);
      if (f.calls.list.length > before) times.push(s);
    }
    expect(times).toEqual([1, 3, 7, 15, 31, 63, 123, 183]);
    expect(f.toast.error.mock.calls).toEqual([['类型 a 加载失败']]);
    // the clock moves back ten minutes: the minute's wait counts from the first tick after it
    f.setNow(f.now() - 600_000);
    await f.advance(60);
    expect(f.calls.list).toHaveLength(10);
    await f.advance(1);
    expect(f.calls.list).toHaveLength(11);
    f.floor.stop();
    f.world.tables.a = [running(1, 81)];
    f.setNow(f.now() + 3_600_000);
    await flush();
    expect(f.calls.list).toHaveLength(11);
  });

  it('a catch-up that fails after the floor stopped tells nobody and is not tried again', async () => {
    const f = await loadedByHand();
    f.socketOpens();
    await flush();
    f.floor.stop();
    f.pendingList[1].d.reject(new Error('网络异常'));
    await f.advance(5);
    expect([f.calls.list, f.toast.error.mock.calls]).toEqual([['a', 'a'], []]);
  });

  it.each([
    { name: 'it answers', fails: false },
    { name: 'it fails', fails: true },
  ])('a catch-up with one more asked for, whose answer lands after the floor stopped, reads nothing more: $name', async ({ fails }) => {
    const f = await loadedByHand();
    f.socketOpens();
    f.socketOpens(); // one more read due after the running one
    await flush();
    f.floor.stop();
    if (fails) f.pendingList[1].d.reject(new Error('网络异常'));
    else f.pendingList[1].d.resolve([running(1, 81)]);
    await f.advance(5);
    expect([f.calls.list, f.toast.error.mock.calls, f.log.mock.calls]).toEqual([['a', 'a'], [], []]);
  });

  it('an open while the first load runs reads that type again once the load is in', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } }, { manualList: true });
    f.floor.start();
    await flush();
    f.socketOpens();
    await flush();
    expect(f.calls.list).toEqual(['a']);
    f.pendingList[0].d.resolve([free(1)]);
    await flush();
    expect(f.calls.list).toEqual(['a', 'a']);
    f.pendingList[1].d.resolve([running(1, 81)]);
    await flush();
    expect(statuses(f)).toEqual(['1:active']);
  });

  it('a refresh of a table that left after the catch-up wins over it; the other tables take the catch-up', async () => {
    const f = await loadedByHand([free(1), free(2)]);
    f.socketOpens();
    await flush();
    f.world.info['1'] = running(1, 90);
    await f.floor.refreshTable('1');
    const refreshed = tableById(f, '1');
    f.pendingList[1].d.resolve([free(1), running(2, 91)]);
    await flush();
    expect(tableById(f, '1')).toBe(refreshed);
    expect(statuses(f)).toEqual(['1:active', '2:active']);
  });

  it('stop ends the subscription to opens', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } });
    await f.start();
    expect(f.openHandlers.size).toBe(1);
    f.floor.stop();
    expect(f.openHandlers.size).toBe(0);
  });
});

describe('a floor that fell behind mends itself', () => {
  const types = [{ code: 'a', name: '中式' }, { code: 'b', name: '美式' }];
  const running = (id: number, orderId: number, rec: TableRecord = {}): TableRecord => ({ id, number: id, status: 2, order_id: orderId, open_time: local(T0 - 600_000), billings: [], ...rec });
  const free = (id: number, rec: TableRecord = {}): TableRecord => ({ id, number: id, status: 1, ...rec });
  const statuses = (f: ReturnType<typeof setup>) => f.floor.allTables.value.map((t) => `${t.id}:${t.status}`).sort();
  /** Seconds (from the start) at which `count` grew, over `seconds` seconds, `before` run ahead of each. */
  async function readSeconds(f: ReturnType<typeof setup>, count: () => number, seconds: number, before: (s: number) => void = () => {}) {
    const at: number[] = count() > 0 ? [0] : [];
    for (let s = 1; s <= seconds; s++) {
      const was = count();
      before(s);
      await f.advance(1);
      if (count() > was) at.push(s);
    }
    return at;
  }

  it.each([
    { name: 'failed once: read again on the next tick', failures: 1, openAt: 0, reads: [0, 1] },
    { name: 'failed three times: read again after 1, 2 and 4 s', failures: 3, openAt: 0, reads: [0, 1, 3, 7] },
    { name: 'a socket open reads it at once, whatever its wait', failures: 2, openAt: 2, reads: [0, 1, 2] },
  ])('a type whose first load failed fills by itself: $name', async ({ failures, openAt, reads }) => {
    const f = setup({ types, tables: { b: [free(2)] } });
    const readsOfA = () => f.calls.list.filter((k) => k === 'a').length;
    await f.start();
    expect(f.floor.tableTabs.value.map((t) => t.count)).toEqual(['0/1', '0/0', '0/1']);
    const seconds = await readSeconds(f, readsOfA, 20, (s) => {
      if (readsOfA() >= failures) f.world.tables.a = [running(1, 81)];
      if (s === openAt) f.socketOpens();
    });
    expect(seconds).toEqual(reads);
    expect(f.floor.tableTabs.value.map((t) => t.count)).toEqual(['1/2', '1/1', '0/1']);
    // staff heard of it once, from the first load; the support log once, when the floor fell behind
    expect(f.toast.error.mock.calls).toEqual([['类型 a 加载失败']]);
    expect(f.log.mock.calls).toEqual([[expect.stringContaining('类型 a 加载失败')]]);
  });

  it('a push read that fails is read again even when an earlier push read answers after it', async () => {
    // table 1 opened (push: its read is slow), then closed (push: its read fails); the slow
    // answer, opened, comes last: the table is still behind, and is read again
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } });
    await f.start();
    f.manualInfo();
    f.push({ type: 'table', data: { table_id: 1 } });
    f.push({ type: 'table', data: { table_id: 1 } });
    await flush();
    f.pendingInfo[1].d.reject(new Error('服务器错误(500)'));
    await flush();
    f.pendingInfo[0].d.resolve(running(1, 81));
    await flush();
    expect(tableById(f, '1').status).toBe('active');
    await f.advance(1);
    expect(f.calls.info).toEqual(['1', '1', '1']);
    f.pendingInfo[2].d.resolve(free(1));
    await flush();
    expect(tableById(f, '1').status).toBe('idle');
    await f.advance(70);
    expect(f.calls.info).toHaveLength(3);
  });

  it('a table whose push read failed while the lists dropped it comes back with that read', async () => {
    // table 1 moves from c to a while a's catch-up read is out; its push read fails; c's read
    // (after the move) and a's (before it) both leave it out: the floor still knows of it
    const f = setup({ types: [types[0], { code: 'c', name: '斯诺克' }], tables: {} }, { manualList: true });
    f.floor.start();
    await flush();
    f.pendingList[0].d.resolve([]);
    f.pendingList[1].d.resolve([free(1, { type_code: 'c' })]);
    await flush();
    f.socketOpens();
    await flush();
    f.manualInfo();
    f.push({ type: 'table', data: { table_id: 1 } });
    await flush();
    f.pendingInfo[0].d.reject(new Error('服务器错误(500)'));
    f.pendingList[3].d.resolve([]);
    await flush();
    f.pendingList[2].d.resolve([]);
    await flush();
    expect(f.floor.findTable('1')).toBeUndefined();
    await f.advance(1);
    expect(f.calls.info).toEqual(['1', '1']);
    f.pendingInfo[1].d.resolve(free(1, { type_code: 'a' }));
    await flush();
    expect([tableById(f, '1')?.group, f.floor.tableTabs.value.map((t) => t.count)]).toEqual(['中式', ['0/1', '0/1', '0/0']]);
  });

  it('a table behind is not read again while a later push read of it is out: that read decides', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } });
    await f.start();
    f.manualInfo();
    f.push({ type: 'table', data: { table_id: 1 } });
    await flush();
    f.pendingInfo[0].d.reject(new Error('服务器错误(500)'));
    await flush();
    f.push({ type: 'table', data: { table_id: 1 } });
    await f.advance(5);
    expect(f.calls.info).toEqual(['1', '1']);
    f.pendingInfo[1].d.resolve(running(1, 81));
    await f.advance(70);
    expect([f.calls.info.length, tableById(f, '1').status]).toEqual([2, 'active']);
  });

  it.each([
    { name: 'the read that a socket open sent', via: 'open' },
    { name: 'the read of a tap on its tab', via: 'tab' },
  ])('a push for a table whose type is being loaded, by $name, brings one more read of that type after it', async ({ via }) => {
    // table 1 paused; the first load of its type fails; a read of the type goes out, then the
    // back end resumes table 1 and pushes it: the read that is out may have left before that
    const paused = running(1, 81, { billings: [{ id: 7, status: 2, amount: 0, start_time: local(T0 - 600_000) }] });
    const resumed = running(1, 81, { billings: [{ id: 7, status: 1, amount: 0, start_time: local(T0 - 600_000) }] });
    const f = setup({ types: [types[0]], tables: {} }, { manualList: true });
    f.floor.start();
    await flush();
    f.pendingList[0].d.reject(new Error('网络异常'));
    await flush();
    if (via === 'open') f.socketOpens();
    else void f.floor.selectTab({ id: 'a' });
    await flush();
    expect(f.calls.list).toEqual(['a', 'a']);
    f.push({ type: 'table', data: { table_id: 1 } });
    await flush();
    f.pendingList[1].d.resolve([paused, free(2)]);
    await flush();
    expect(f.calls.list).toEqual(['a', 'a', 'a']);
    f.pendingList[2].d.resolve([resumed, free(2)]);
    await flush();
    expect([tableById(f, '1').status, tableById(f, '1').billingPaused]).toEqual(['active', false]);
    await f.advance(70);
    expect(f.calls.list).toHaveLength(3);
  });

  it('the support log hears once each time the floor falls behind, not at every retry', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] } });
    await f.start();
    delete f.world.tables.a;
    f.socketOpens();
    await f.advance(10); // tried again at 1, 3 and 7 s
    expect(f.calls.list).toHaveLength(5);
    expect(f.log.mock.calls).toEqual([['[table/list] 连接打开后的桌台刷新失败 type a: 类型 a 加载失败']]);
    f.world.tables.a = [running(1, 81)];
    await f.advance(10);
    expect(statuses(f)).toEqual(['1:active']);
    delete f.world.tables.a;
    f.socketOpens();
    await flush();
    expect(f.log).toHaveBeenCalledTimes(2);
    expect(f.toast.error).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: 'failed once: read again on the next tick', failures: 1, openAt: 0, reads: [0, 1] },
    { name: 'failed three times: read again after 1, 2 and 4 s', failures: 3, openAt: 0, reads: [0, 1, 3, 7] },
    { name: 'failed four times, the socket opening at 5 s: read at once then, and 8 s later', failures: 4, openAt: 5, reads: [0, 1, 3, 5, 13] },
  ])('a floor whose type list failed fills by itself: $name', async ({ failures, openAt, reads }) => {
    const f = setup({ types: new Error('网络异常') as never, tables: { a: [running(1, 81)], b: [free(2)] } });
    const typeReads = () => f.calls.typeList.length;
    await f.start();
    const seconds = await readSeconds(f, typeReads, 70, (s) => {
      if (typeReads() >= failures) f.world.types = types;
      if (s === openAt) f.socketOpens();
    });
    expect(seconds).toEqual(reads);
    expect(f.floor.tableTabs.value.map((t) => `${t.name}(${t.count})`)).toEqual(['全部(1/2)', '中式(1/1)', '美式(0/1)']);
    expect([f.toast.error.mock.calls, f.log.mock.calls]).toEqual([[['网络异常']], [[expect.stringContaining('type list: 网络异常')]]]);
  });

  it('a type list that failed is read again, and then every type', async () => {
    const f = setup({ types: new Error('网络异常') as never, tables: { a: [running(1, 81)], b: [free(2)] } });
    await f.start();
    expect(f.toast.error.mock.calls).toEqual([['网络异常']]);
    f.world.types = types;
    await f.advance(1);
    expect([f.calls.typeList.length, f.calls.list.sort()]).toEqual([2, ['a', 'b']]);
    expect(f.floor.tableTabs.value.map((t) => `${t.name}(${t.count})`)).toEqual(['全部(1/2)', '中式(1/1)', '美式(0/1)']);
    expect(f.toast.error).toHaveBeenCalledTimes(1);
  });

  it('a push whose re-read fails is read again with a growing wait until it gets through', async () => {
    const f = setup({ types: [types[0]], tables: { a: [free(1)] }, info: { '1': new Error('500') } });
    await f.start();
    f.push({ type: 'table', data: { table_id: 1 } });
    await flush();
    const seconds = await readSeconds(f, () => f.calls.info.length, 40, () => {
      if (f.calls.info.length === 3) f.world.info['1'] = running(1, 81);
    });
    expect(seconds).toEqual([0, 1, 3, 7]);
    expect(statuses(f)).toEqual(['1:active']);
    expect(f.toast.error).not.toHaveBeenCalled();
  });

  // Table 5 of type a (中式) moves to type b (美式) on the back end while both types' lists are
  // read again after an outage; a push names it meanwhile.
  it.each([
    {
      name: 'closed after its move: the refresh wins over the older list answer of its old type',
      first: [running(5, 80), free(1)],
      steps: ['b answers: 2, 5 running', 'push: 5 closed in b', 'a answers: 1'],
      seen: ['1:idle', '2:idle', '5:idle'],
    },
    {
      name: 'opened in its new type: the later list read wins over the older one of its old type',
      first: [free(5), free(1)],
      steps: ['b answers: 2, 5 running', 'a answers: 1, 5 idle'],
      seen: ['1:idle', '2:idle', '5:active'],
    },
    {
      name: 'opened in its new type, whose older list answer arrives last: it stays on the floor',
      first: [free(5), free(1)],
      steps: ['a fails', 'push: 5 running in b', 'tick', 'a answers: 1', 'b answers: 2'],
      seen: ['1:idle', '2:idle', '5:active'],
    },
  ])('a table moving between types while two lists are read: $name', async ({ first, steps, seen }) => {
    const f = setup({ types, tables: {} }, { manualList: true });
    f.floor.start();
    await flush();
    f.pendingList[0].d.resolve(first);
    f.pendingList[1].d.resolve([free(2)]);
    await flush();
    f.socketOpens();
    await flush();
    const reads = { a: [f.pendingList[2]], b: [f.pendingList[3]] };
    for (const step of steps) {
      if (step === 'tick') {
        await f.advance(1);
        reads.a.push(f.pendingList[f.pendingList.length - 1]);
      } else if (step === 'a fails') reads.a.shift()!.d.reject(new Error('网络异常'));
      else if (step.startsWith('push')) {
        f.world.info['5'] = step.includes('closed') ? free(5, { type_code: 'b' }) : running(5, 90, { type_code: 'b' });
        f.push({ type: 'table', data: { table_id: 5 } });
      } else {
        const [key, listed] = step.split(' answers: ') as ['a' | 'b', string];
        const records = listed.split(', ').map((t) => (t === '5 running' ? running(5, 90, { type_code: 'b' }) : t === '5 idle' ? free(5) : free(Number(t))));
        reads[key].shift()!.d.resolve(records);
      }
      await flush();
    }
    expect(statuses(f)).toEqual(seen);
  });
});

// Evenings told step by step, each read answered by hand. A list step names the tables its
// answer holds ("a answers: 1 2", "a answers:" for none); an info step the type its record
// names ("info 1: a"); "fails" is a 500; "gone" the back end's refusal of a table it no longer
// has. The oldest read of that kind still out takes the answer.
describe('evenings step by step', () => {
  const types = [{ code: 'a', name: '中式' }, { code: 'b', name: '美式' }];
  const free = (id: number, type_code: string): TableRecord => ({ id, number: id, status: 1, type_code });

  async function play(steps: string[]) {
    const f = setup({ types, tables: {} }, { manualList: true });
    f.manualInfo();
    const answered = new Set<object>();
    // the read answered: the oldest still out that matches, or the newest with `last`
    const oldest = <T extends { d: object }>(pending: T[], match: (p: T) => boolean, step: string, last = false): T => {
      const out = pending.filter((p) => !answered.has(p) && match(p));
      const found = last ? out[out.length - 1] : out[0];
      if (!found) throw new Error(`no read out for "${step}"`);
      answered.add(found);
      return found;
    };
    f.floor.start();
    await flush();
    for (const step of steps) {
      let m: RegExpMatchArray | null;
      if (step === 'open') f.socketOpens();
      else if (step === 'tick') await f.advance(1);
      else if ((m = step.match(/^(\d+)s pass$/))) await f.advance(Number(m[1]));
      else if ((m = step.match(/^push (\d+)$/))) f.push({ type: 'table', data: { table_id: Number(m[1]) } });
      else if ((m = step.match(/^select (\d+)$/))) f.floor.selectTable(tableById(f, m[1]));
      else if ((m = step.match(/^info (\d+)( last)?: (\w)( running)?$/))) {
        const record = free(Number(m[1]), m[3]);
        oldest(f.pendingInfo, (p) => p.id === m![1], step, !!m[2]).d.resolve(m[4] ? { ...record, status: 2, order_id: 81 } : record);
      }
      else if ((m = step.match(/^info (\d+) (fails|gone)$/))) {
        const read = oldest(f.pendingInfo, (p) => p.id === m![1], step);
        read.d.reject(m[2] === 'gone' ? refusal('桌台不存在') : new Error('服务器错误(500)'));
      } else if ((m = step.match(/^(\w) fails$/))) oldest(f.pendingList, (p) => p.typeCode === m![1], step).d.reject(new Error('服务器错误(500)'));
      else if ((m = step.match(/^(\w) answers:((?: \d+)*)$/))) {
        const key = m[1];
        const ids = m[2].trim() === '' ? [] : m[2].trim().split(' ').map(Number);
        oldest(f.pendingList, (p) => p.typeCode === key, step).d.resolve(ids.map((id) => free(id, key)));
      } else throw new Error(`unknown step "${step}"`);
      await flush();
    }
    return f;
  }
  const shown = (f: ReturnType<typeof setup>) => ({
    lists: types.map(({ code }) => `${code}: ${f.floor.tablesOfType(code).map((v) => `${v.id}(${v.group}${v.status === 'idle' ? '' : ' active'})`).join(' ')}`),
    tabs: f.floor.tableTabs.value.map((t) => t.count),
    selected: f.floor.selectedTable.value?.id ?? null,
    tableReads: f.calls.info.length,
  });

  it.each([
    // table 1 moves from b to a while both types' lists are read again; its two pushes' reads
    // file it in a (and refresh it in b); a's older answer must not take it off a, b's later one takes it off b
    {
      name: 'a table moved between types is kept in its new type by the later reads of it, whichever copy was refreshed last',
      steps: ['a answers:', 'b answers: 1', 'open', 'push 1', 'info 1: a', 'push 1', 'info 1: a', 'a answers:', 'b fails', 'tick', 'b answers:'],
      lists: ['a: 1(中式)', 'b: '], tabs: ['0/1', '0/1', '0/0'], selected: null, tableReads: 2,
    },
    // table 1 moves from b to a while a's first load (which left before the move) is out; its
    // push read sees it in a, where no list is yet; b's next read drops it
    {
      name: 'a table that moved into a type still loading, its old type read since, is taken in by that load',
      steps: ['b answers: 1', 'push 1', 'info 1: a running', 'open', 'b answers:', 'a answers:'],
      lists: ['a: 1(中式 active)', 'b: '], tabs: ['1/1', '1/1', '0/0'], selected: null, tableReads: 1,
    },
    // the same, a's catch-up read out instead of its first load
    {
      name: 'a table filed in its new type by its push read stays there when an older read of that type answers',
      steps: ['a answers:', 'b answers: 1', 'open', 'push 1', 'info 1: a running', 'a answers:', 'b answers:'],
      lists: ['a: 1(中式 active)', 'b: '], tabs: ['1/1', '1/1', '0/0'], selected: null, tableReads: 1,
    },
    // table 1 moves from a to b (its push read is slow), then goes; both types' catch-up reads,
    // after it, leave it out; the slow answer, in b, comes last
    {
      name: 'a push read is not filed in a type whose list read left after it and left the table out',
      steps: ['a answers: 1', 'b answers:', 'push 1', 'open', 'b answers:', 'a answers:', 'info 1: b', '5s pass'],
      lists: ['a: ', 'b: '], tabs: ['0/0', '0/0', '0/0'], selected: null, tableReads: 1,
    },
    // table 1, kept in a by its read after a's catch-up left it out, moves to b: of its next two
    // push reads the later answers first and takes it to b; the earlier one, naming a, comes after
    {
      name: 'an older read of a table does not take it back to the type a later read moved it out of',
      steps: ['a answers: 1', 'b answers:', 'open', 'push 1', 'info 1: a running', 'a answers:', 'b answers:',
        'push 1', 'push 1', 'info 1 last: b running', 'info 1: a running'],
      lists: ['a: ', 'b: 1(美式 active)'], tabs: ['1/1', '0/0', '1/1'], selected: null, tableReads: 3,
    },
    // table 1 opened (push: its read is slow), then removed; the catch-up's read drops it; the slow answer comes after
    {
      name: 'a table a list read took off the floor is not put back by an older push read of it',
      steps: ['a answers: 1', 'b answers:', 'push 1', 'open', 'a answers:', 'info 1: a running', '70s pass'],
      lists: ['a: ', 'b: '], tabs: ['0/0', '0/0', '0/0'], selected: null, tableReads: 1,
    },
    // table 2 moves from b to a, selected; b's catch-up drops it, a's (older than the move)
    // leaves it out; its push read, still out, files it in a
    {
      name: 'a selected table whose push read is out while the lists drop it stays selected',
      steps: ['a answers: 1', 'b answers: 2', 'open', 'push 2', 'select 2', 'b answers:', 'a answers: 1', 'info 2: a'],
      lists: ['a: 1(中式) 2(中式)', 'b: '], tabs: ['0/2', '0/2', '0/0'], selected: '2', tableReads: 1,
    },
    {
      name: 'a selected table whose push read failed while the lists drop it stays selected until that read is in again',
      steps: ['a answers: 1', 'b answers: 2', 'open', 'push 2', 'select 2', 'info 2 fails', 'b answers:', 'a answers: 1', 'tick', 'info 2: a'],
      lists: ['a: 1(中式) 2(中式)', 'b: '], tabs: ['0/2', '0/2', '0/0'], selected: '2', tableReads: 2,
    },
    {
      name: 'a selected table the back end removed is let go once its push read says it is gone',
      steps: ['a answers: 1', 'b answers: 2', 'open', 'push 2', 'select 2', 'b answers:', 'a answers: 1', 'info 2 gone', '120s pass'],
      lists: ['a: 1(中式)', 'b: '], tabs: ['0/1', '0/1', '0/0'], selected: null, tableReads: 1,
    },
    {
      name: 'a table whose push read failed is not read again once a read of it says it is gone',
      steps: ['a answers: 1', 'b answers: 2', 'push 2', 'info 2 fails', 'tick', 'info 2 gone', '120s pass'],
      lists: ['a: 1(中式)', 'b: 2(美式)'], tabs: ['0/2', '0/1', '0/1'], selected: null, tableReads: 2,
    },
    {
      name: 'a table whose push read failed is not read again once every list read after it left it out',
      steps: ['a answers: 1', 'b answers: 2', 'select 2', 'push 2', 'info 2 fails', 'open', 'a answers: 1', 'b answers:', '120s pass'],
      lists: ['a: 1(中式)', 'b: '], tabs: ['0/1', '0/1', '0/0'], selected: null, tableReads: 1,
    },
    // table 1 moves from b to a while both first loads (from before the move) are out; its push
    // read, after b's catch-up left, keeps it in b while a has no list; a's catch-up, later than
    // that read, lists it: it leaves b, whose last list read left it out
    {
      name: 'a table kept in its old type by a later read leaves it once its new type lists it',
      steps: ['open', 'b answers: 1', 'push 1', 'info 1: a', 'b answers:', 'a answers:', 'a answers: 1'],
      lists: ['a: 1(中式)', 'b: '], tabs: ['0/1', '0/1', '0/0'], selected: null, tableReads: 1,
    },
    // table 2 moves from b to a while the socket is down (its push lost); both catch-ups leave it
    // out (a's left before the move): nothing out could show it, so the selection goes, and the
    // next catch-up that shows it in a does not bring the selection back
    {
      name: 'a selected table that moved unseen is let go once no read is out, and stays let go when it shows up again',
      steps: ['a answers: 1', 'b answers: 2', 'select 2', 'open', 'b answers:', 'a answers: 1', 'open', 'a answers: 1 2', 'b answers:'],
      lists: ['a: 1(中式) 2(中式)', 'b: '], tabs: ['0/2', '0/2', '0/0'], selected: null, tableReads: 0,
    },
    // a's read, out, may yet show it (moved there): the table is still read again, and its read files it
    {
      name: 'a table whose push read failed, left out by one list read after it, is read again while another is out',
      steps: ['a answers: 1', 'b answers: 2', 'push 2', 'info 2 fails', 'open', 'b answers:', 'tick', 'info 2: a', 'a answers: 1', '120s pass'],
      lists: ['a: 1(中式) 2(中式)', 'b: '], tabs: ['0/2', '0/2', '0/0'], selected: null, tableReads: 2,
    },
  ])('$name', async ({ steps, lists, tabs, selected, tableReads }) => {
    const f = await play(steps);
    expect(shown(f)).toEqual({ lists, tabs, selected, tableReads });
  });
});

describe('selection', () => {
  it('selects by object, resets the workspace, and a selection of nothing shows the tiles', async () => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [{ id: 1, number: 1 }] } });
    await f.start();
    f.floor.showWorkspace('products');
    f.floor.selectTable(tableById(f, '1'));
    expect(f.floor.workspace.value).toBe('tables');
    f.floor.showWorkspace('assistants');
    f.floor.selectTable(tableById(f, '1'));
    expect(f.floor.workspace.value).toBe('assistants');
    f.floor.selectTable(null);
    await flush();
    expect(f.floor.workspace.value).toBe('tables');
  });

  it('a selection moved by a change or merge keeps the workspace', async () => {
    const f = setup({ types: [{ code: 'a' }], tables: { a: [{ id: 1, number: 1 }, { id: 2, number: 2 }] } });
    await f.start();
    f.floor.selectTable(tableById(f, '1'));
    f.floor.showWorkspace('products');
    f.floor.moveSelection(tableById(f, '2'));
    expect([f.floor.selectedTable.value?.id, f.floor.workspace.value]).toEqual(['2', 'products']);
  });
});
