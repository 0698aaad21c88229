// A venue's back end in memory and the network between it and one floor, for the model-based
// tests of the floor (floor.model.test.ts, panel.model.test.ts).
//
// The back end keeps types, tables and their billings on its own clock (`t`, epoch ms, whole
// seconds); a running billing's amount grows by its rate at every whole minute since its start.
// The floor runs on the injected clock (`t` plus a skew that stands for a server-corrected clock
// that is off) and an injected one-second interval; its reads go through the fake network below.
//
// Every read is answered from the back end as it was when the request left (what the back end
// saw then), and the answer comes back after the delay its fate gives it: at once, late, a 500
// or a time-out (the answer lost). Answers and pushes that are due at the same moment reach the
// floor in the order fast-check's scheduler picks, so overlapping answers arrive in every order.
// What the floor sends is recorded: requests in flight, how many of each, which changed state.
import { AsyncLocalStorage } from 'node:async_hooks';
import { appendFileSync } from 'node:fs';
import type { Scheduler } from 'fast-check';
import type { SocketMessage } from '@/core/socketBus';
import { refusal } from '../api';
import { createFloor, type FloorDeps } from '../useFloor';
import type { BillingRecord, TableRecord, TableType } from '../tableView';

export const EVENING_START = Date.parse('2025-03-01T12:00:00Z'); // 20:00:00 in the venue's zone
export const TYPE_KEYS = ['a', 'b', 'c'] as const;
export const TYPE_NAMES: Record<string, string> = { a: '中式', b: '美式', c: '斯诺克' };
/** How long a request whose answer is lost waits before it fails (the HTTP client's time-out). */
export const LOST_AFTER_S = 8;

export const localText = (ms: number) => {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
};

export interface VenueBilling {
  id: number;
  /** 1 running, 2 paused. */
  status: 1 | 2;
  start: number;
  /** Fen billed up to `since`. */
  base: number;
  /** Start of the current running stretch (the start, or the last resume). */
  since: number;
  /** Fen per minute. */
  rate: number;
  /** Planned end of a timed opening. */
  stopAt?: number;
}

export interface VenueTable {
  id: number;
  type: string;
  /** When (in `Venue.seq`) the table came to its type: added, or moved there. */
  enteredAt: number;
  orderId?: number;
  billing?: VenueBilling;
}

const wholeMinutes = (ms: number) => Math.floor(ms / 60000);

export class Venue {
  t = EVENING_START;
  readonly types = [...TYPE_KEYS];
  readonly tables = new Map<number, VenueTable>();
  /** Counts every change and every request, so that what happened first is known within a second. */
  seq = 0;
  /** Per table id and type: when the table last left that type (moved away, or removed). */
  readonly leftAt = new Map<number, Map<string, number>>();
  private nextId = 1;
  private nextOrder = 500;
  private nextBilling = 900;

  /** Fen billed at `at`: steps at every whole minute since the billing's start. */
  amount(b: VenueBilling, at = this.t): number {
    if (b.status === 2) return b.base;
    return b.base + b.rate * (wholeMinutes(at - b.start) - wholeMinutes(b.since - b.start));
  }

  addTable(type: string): VenueTable {
    const table: VenueTable = { id: this.nextId++, type, enteredAt: ++this.seq };
    this.tables.set(table.id, table);
    return table;
  }

  private left(table: VenueTable): void {
    let map = this.leftAt.get(table.id);
    if (!map) this.leftAt.set(table.id, (map = new Map()));
    map.set(table.type, ++this.seq);
  }

  moveTable(table: VenueTable, type: string): void {
    this.left(table);
    table.type = type;
    table.enteredAt = ++this.seq;
  }

  removeTable(table: VenueTable): void {
    this.left(table);
    this.tables.delete(table.id);
  }

  open(table: VenueTable, rate: number, minutes?: number, startedAgo = 0): void {
    if (table.orderId !== undefined) return;
    const start = this.t - startedAgo * 1000;
    table.orderId = this.nextOrder++;
    table.billing = { id: this.nextBilling++, status: 1, start, base: 0, since: start, rate };
    if (minutes !== undefined) table.billing.stopAt = start + minutes * 60000;
  }

  close(table: VenueTable): void {
    delete table.orderId;
    delete table.billing;
  }

  pause(table: VenueTable): void {
    const b = table.billing;
    if (!b || b.status !== 1) return;
    b.base = this.amount(b);
    b.status = 2;
  }

  resume(table: VenueTable): void {
    const b = table.billing;
    if (!b || b.status !== 2) return;
    b.status = 1;
    b.since = this.t;
  }

  /** What the floor should show of the tables (not the amounts, which grow by themselves). */
  signature(): string {
    return [...this.tables.values()].map((t) => `${t.id}@${t.type}:${t.orderId ?? '-'}:${t.billing?.status ?? '-'}`).join(' ');
  }

  billingRecord(b: VenueBilling): BillingRecord {
    const record: BillingRecord = { id: b.id, status: b.status, amount: this.amount(b), start_time: localText(b.start) };
    if (b.stopAt !== undefined) record.stop_time = localText(b.stopAt);
    return record;
  }

  record(table: VenueTable): TableRecord {
    const base: TableRecord = { id: table.id, number: table.id, status: 1, type_code: table.type, sort: table.id };
    const b = table.billing;
    if (table.orderId === undefined || !b) return base;
    return {
      ...base,
      status: 2,
      order_id: table.orderId,
      billing_id: b.id,
      billing: { id: b.id, status: b.status },
      billings: [this.billingRecord(b)],
      open_time: localText(b.start),
    };
  }

  listOf(type: string): TableRecord[] {
    return [...this.tables.values()].filter((t) => t.type === type).map((t) => this.record(t));
  }

  billingById(id: unknown): VenueBilling | undefined {
    for (const table of this.tables.values()) if (table.billing && table.billing.id === id) return table.billing;
    return undefined;
  }

  typeList(): TableType[] {
    return this.types.map((code, i) => ({ code, name: TYPE_NAMES[code], sort: i }));
  }

  /** The tables as a short text, for a failure's message. */
  describe(): string {
    return [...this.tables.values()]
      .map((t) => {
        const b = t.billing;
        if (!b) return `${t.id}@${t.type} idle`;
        return `${t.id}@${t.type} order ${t.orderId} ${b.status === 1 ? 'running' : 'paused'} ${this.amount(b)} fen`;
      })
      .join('; ');
  }
}

/** What happens to a request that leaves: answered at once, late, a 500, or its answer lost. */
export type Fate = { kind: 'ok' | 'slow' | '500' | 'lost'; delay: number };
export type ReadKind = 'list' | 'info' | 'billing' | 'types';
const READS: ReadonlySet<string> = new Set<ReadKind>(['list', 'info', 'billing', 'types']);
export type WriteKind = 'open' | 'close' | 'stop' | 'pause' | 'resume';

interface Pending {
  due: number;
  label: string;
  settle: () => void;
}

/** A fault waiting for the next requests of its kind. */
export interface PlannedFault {
  target: ReadKind | WriteKind | 'write';
  /** Only the requests of this key (a type's list, say); any when absent. */
  key?: string;
  fate: '500' | 'lost' | 'slow';
  count: number;
  delay: number;
}

/** The staff tap that a request or toast comes from (propagated through its awaits). */
export const tapContext = new AsyncLocalStorage<number>();

export interface SentWrite {
  kind: WriteKind;
  body: string;
  tap: number | undefined;
  at: number;
  /** The back end did the work and said so. */
  ok: boolean;
}

export interface SentRead {
  kind: ReadKind;
  key: string;
  tap: number | undefined;
  /** The venue's signature when the request left, and whether its answer came back. */
  signature: string;
  ok?: boolean;
}

export interface Violation {
  at: number;
  text: string;
}

/** The network and the socket between the venue and the floor, on the back end's clock. */
export class Link {
  readonly venue: Venue;
  private readonly scheduler: Scheduler;
  skew = 0;
  socketOpen = false;
  /** A push was lost (sent while the socket was down, or dropped): the socket must open again. */
  missedPush = false;
  downUntil = 0;
  faults: PlannedFault[] = [];
  private pending: Pending[] = [];
  private readonly inFlight = new Map<string, number>();
  readonly sent = new Map<string, number>();
  readonly failed = new Map<string, number>();
  readonly violations: Violation[] = [];
  /** State-changing requests in the order they left, with the tap they came from. */
  readonly writes: SentWrite[] = [];
  /** Reads a tap asked for. */
  readonly tapReads: SentRead[] = [];
  /** Whether the floor shows a table (set once the floor is made). */
  onFloor: (id: string) => boolean = () => false;
  /** Per table id: when (in `Venue.seq`) a push for it last reached the floor while it showed it. */
  readonly pushedAt = new Map<number, number>();
  /** Per type: when (in `Venue.seq`) the latest list read that was answered left. */
  readonly listAnsweredFrom = new Map<string, number>();
  /** Per type: when (in `Venue.seq`) the latest list read left. */
  readonly listSentAt = new Map<string, number>();
  /** Told of every list read that was answered: its type and when (in `Venue.seq`) it left. */
  onListAnswered: (key: string, leftAt: number) => void = () => {};
  readonly messageHandlers = new Set<(m: SocketMessage) => void>();
  readonly openHandlers = new Set<() => void>();
  intervalFn: (() => void) | null = null;

  constructor(venue: Venue, scheduler: Scheduler) {
    this.venue = venue;
    this.scheduler = scheduler;
  }

  now = () => this.venue.t + this.skew;

  /** With QEBO_MODEL_TRACE set (replaying one evening), every request and answer is printed. */
  trace(text: string): void {
    if (process.env.QEBO_MODEL_TRACE) traceLine(`+${(this.venue.t - EVENING_START) / 1000}s (page ${(this.now() - EVENING_START) / 1000}s) ${text}`);
  }

  violation(text: string): void {
    this.violations.push({ at: this.venue.t, text });
  }

  count(map: Map<string, number>, key: string): void {
    map.set(key, (map.get(key) ?? 0) + 1);
  }

  /** The fate of the next request of this kind: a planned fault, the back end down, or at once. */
  private fateOf(kind: ReadKind | WriteKind, key: string): Fate {
    const write = !READS.has(kind);
    const fault = this.faults.find((f) => (f.target === kind || (write && f.target === 'write')) && (f.key === undefined || f.key === key));
    if (fault) {
      fault.count--;
      if (fault.count <= 0) this.faults.splice(this.faults.indexOf(fault), 1);
      if (fault.fate === 'lost') return { kind: 'lost', delay: LOST_AFTER_S };
      return { kind: fault.fate, delay: fault.fate === 'slow' ? fault.delay : 0 };
    }
    if (this.venue.t < this.downUntil) return { kind: '500', delay: 0 };
    return { kind: 'ok', delay: 0 };
  }

  /**
   * One request leaves now. `answer` runs on the back end when the request arrives (at once):
   * it returns the answer or throws the back end's refusal. A 500 never reaches the back end's
   * work; a lost answer and a slow one did.
   */
  request<T>(kind: ReadKind | WriteKind, key: string, answer: () => T, onlyOne: boolean): Promise<T> {
    const tap = tapContext.getStore();
    const write = !READS.has(kind);
    const slot = `${kind}:${key}`;
    const leftAt = ++this.venue.seq;
    if (kind === 'list') this.listSentAt.set(key, leftAt);
    this.trace(`${kind} ${key} leaves`);
    const inFlight = this.inFlight.get(slot) ?? 0;
    if (onlyOne && inFlight > 0) this.violation(`two ${kind} requests of ${key} in flight at once`);
    this.inFlight.set(slot, inFlight + 1);
    this.count(this.sent, slot);
    const fate = this.fateOf(kind, key);
    let outcome: { ok: true; value: T } | { ok: false; error: unknown };
    if (fate.kind === '500') outcome = { ok: false, error: new Error('服务器错误(500)') };
    else {
      try {
        outcome = { ok: true, value: structuredClone(answer()) };
      } catch (error) {
        // the back end's own answer, as the HTTP layer hands it on
        outcome = { ok: false, error: error instanceof Error ? refusal(error.message) : error };
      }
      if (fate.kind === 'lost') outcome = { ok: false, error: new Error('请求超时') };
    }
    if (write) this.writes.push({ kind: kind as WriteKind, body: key, tap, at: this.venue.t, ok: outcome.ok });
    const read: SentRead | undefined =
      !write && tap !== undefined ? this.tapReads[this.tapReads.push({ kind: kind as ReadKind, key, tap, signature: this.venue.signature() }) - 1] : undefined;
    return new Promise<T>((resolve, reject) => {
      this.pending.push({
        due: this.venue.t + fate.delay * 1000,
        label: `${kind} ${key} ${fate.kind}`,
        settle: () => {
          this.trace(`${kind} ${key} answered: ${outcome.ok ? JSON.stringify(outcome.value) : String(outcome.error)}`);
          this.inFlight.set(slot, (this.inFlight.get(slot) ?? 1) - 1);
          if (read) read.ok = outcome.ok;
          if (kind === 'list' && outcome.ok) {
            this.listAnsweredFrom.set(key, Math.max(leftAt, this.listAnsweredFrom.get(key) ?? 0));
            this.onListAnswered(key, leftAt);
          }
          if (outcome.ok) resolve(outcome.value);
          else {
            this.count(this.failed, slot);
            reject(outcome.error);
          }
        },
      });
    });
  }

  /** A push for one table from the back end, `after` seconds from now (lost while the socket is down). */
  push(tableId: number, after = 0): void {
    const message: SocketMessage = { type: 'table', data: { table_id: tableId } } as SocketMessage;
    this.pending.push({
      due: this.venue.t + after * 1000,
      label: `push ${tableId}`,
      settle: () => {
        if (!this.socketOpen) {
          this.missedPush = true;
          return;
        }
        this.count(this.sent, 'push');
        if (this.onFloor(String(tableId))) this.pushedAt.set(tableId, ++this.venue.seq);
        for (const handler of this.messageHandlers) handler(message);
      },
    });
  }

  closeSocket(): void {
    this.socketOpen = false;
  }

  openSocket(): void {
    if (this.socketOpen) return;
    this.socketOpen = true;
    this.missedPush = false;
    this.count(this.sent, 'open');
    for (const handler of this.openHandlers) handler();
  }

  /** Everything due by now reaches the floor, in the order the scheduler picks; then all it set off. */
  async deliver(): Promise<void> {
    await macrotask();
    for (;;) {
      const due = this.pending.filter((p) => p.due <= this.venue.t);
      if (due.length === 0 && this.scheduler.count() === 0) return;
      this.pending = this.pending.filter((p) => p.due > this.venue.t);
      for (const p of due) void this.scheduler.schedule(Promise.resolve(p.label), p.label).then(p.settle);
      if (this.scheduler.count() > 0) await this.scheduler.waitOne();
      await macrotask();
    }
  }

  /** Seconds pass on the back end's clock; the floor's interval ticks at each. */
  async pass(seconds: number): Promise<void> {
    for (let i = 0; i < seconds; i++) {
      this.venue.t += 1000;
      await this.deliver();
      this.intervalFn?.();
      await this.deliver();
    }
  }

  get pendingCount(): number {
    return this.pending.length;
  }

  /** The floor's neighbours: its clock, interval, reads and socket, all through this link. */
  floorDeps(): FloorDeps & { toastErrors: string[] } {
    const venue = this.venue;
    const toastErrors: string[] = [];
    return {
      toastErrors,
      tableApi: {
        typeList: () => this.request('types', '', () => venue.typeList(), true),
        list: ({ type_code }) => this.request('list', type_code, () => venue.listOf(type_code), true),
        info: ({ id }) =>
          this.request(
            'info',
            id,
            () => {
              const table = venue.tables.get(Number(id));
              if (!table) throw new Error('桌台不存在');
              return { table: venue.record(table) };
            },
            false,
          ),
      },
      billingApi: {
        info: ({ id }) =>
          this.request(
            'billing',
            String(id),
            () => {
              const b = venue.billingById(id);
              if (!b) throw new Error('计费记录不存在');
              return venue.billingRecord(b);
            },
            true,
          ),
      },
      now: this.now,
      stadiumId: () => '1001',
      subscribe: (h) => {
        this.messageHandlers.add(h);
        return () => this.messageHandlers.delete(h);
      },
      subscribeOpen: (h) => {
        this.openHandlers.add(h);
        return () => this.openHandlers.delete(h);
      },
      toast: { warning: () => {}, error: (text) => void toastErrors.push(text) },
      warn: () => {},
      setInterval: (fn) => {
        this.intervalFn = fn;
        return 1;
      },
      clearInterval: () => {
        this.intervalFn = null;
      },
    };
  }
}

/** Trace lines of a replay, written straight to the file QEBO_MODEL_TRACE names. */
export function traceLine(text: string): void {
  appendFileSync(process.env.QEBO_MODEL_TRACE as string, `${text}\n`);
}

export const macrotask = () => new Promise<void>((resolve) => setImmediate(resolve));

export type FloorUnderTest = ReturnType<typeof createFloor>;
