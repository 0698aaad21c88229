// One evening of a floor against the venue of venue.ts: the commands every model shares, the
// healing at its end and the oracle checked after it.
//
// The oracle is the floor's promise: once the link is healthy again, the floor shows what the
// back end holds, and what the page sends by itself never piles up.
import fc from 'fast-check';
import { it } from 'vitest';
import { createFloor } from '../useFloor';
import { formatClock, formatElapsed, remainingSeconds, type TableView } from '../tableView';
import { LOST_AFTER_S, Link, TYPE_KEYS, TYPE_NAMES, Venue, type FloorUnderTest, type PlannedFault, type VenueTable } from './venue';

/**
 * Seconds the floor is given after the link is healed and the socket has opened, before the
 * oracle looks. The floor's own waits bound it: a billing re-read that keeps failing, a catch-up
 * of a type that keeps failing (a failed load, the type list and a failed push re-read alike)
 * wait at most a minute before they are tried again, and an answer comes at once once the back
 * end is healthy (the types' lists follow a type list at once);
 * a running billing is re-read at the first tick after each whole minute. So 60 s of the longest
 * wait, a tick and the answer's turn; 65 s leaves room.
 */
export const SETTLE_S = 65;

export interface World {
  venue: Venue;
  link: Link;
  floor: FloorUnderTest;
  toastErrors: string[];
  /** The table staff selected last (by id), or null; followed by change and merge. */
  selected: number | null;
  /**
   * The selected table moved or went on the back end while the socket was up: nothing tells the
   * floor (no push for it, no open to catch up at), so a read of its old type that shows it gone
   * while no read is out lets the selection go, as it should for a table that left the floor.
   */
  selectionMayGo: boolean;
  /** A change or merge on the page, which the back end never heard of: only a read undoes it. */
  pageChanged: boolean;
  /** What may make the floor read a type's list: socket opens and tab taps (all and per type). */
  tabTaps: Map<string, number>;
  clockMoves: number;
  clockBackMinutes: number;
  startedAt: number;
  /** Reads of one table the side panel's actions asked for (model of the taps). */
  actionRefreshes: number;
  /** Changes and merges on the page: each may leave a billing on one more tile until a read. */
  pageMoves: number;
}

export interface InitialTable {
  type: number;
  state: 'idle' | 'running' | 'paused';
  startedAgo: number;
  rate: number;
}

export const initialTableArb: fc.Arbitrary<InitialTable> = fc.record({
  type: fc.nat({ max: TYPE_KEYS.length - 1 }),
  state: fc.constantFrom('idle', 'running', 'paused'),
  startedAgo: fc.integer({ min: 0, max: 7200 }),
  rate: fc.integer({ min: 1, max: 60 }),
});

export const initialVenueArb = fc.array(initialTableArb, { minLength: 1, maxLength: 6 });

/** How the evening begins: the socket up or not yet, the back end away for a while, first reads failing. */
export interface Opening {
  socketOpen: boolean;
  downFor: number;
  firstReads: PlannedFault | null;
}

export const openingArb: fc.Arbitrary<Opening> = fc.record({
  socketOpen: fc.boolean(),
  downFor: fc.oneof(fc.constant(0), fc.integer({ min: 1, max: 30 })),
  firstReads: fc.option(
    fc.record({
      target: fc.constantFrom('types', 'list', 'info', 'billing'),
      fate: fc.constantFrom('500', 'lost', 'slow'),
      count: fc.integer({ min: 1, max: 4 }),
      delay: fc.integer({ min: 1, max: 8 }),
    }) as fc.Arbitrary<PlannedFault>,
    { nil: null },
  ),
});

/** The venue as the evening starts, and a started floor over it. */
export async function startEvening(scheduler: fc.Scheduler, tables: InitialTable[], opening: Opening): Promise<World> {
  const venue = new Venue();
  for (const spec of tables) {
    const table = venue.addTable(TYPE_KEYS[spec.type]);
    if (spec.state === 'idle') continue;
    venue.open(table, spec.rate, undefined, spec.startedAgo);
    if (spec.state === 'paused') venue.pause(table);
  }
  const link = new Link(venue, scheduler);
  const { toastErrors, ...deps } = link.floorDeps();
  const floor = createFloor(deps);
  link.onFloor = (id) => floor.findTable(id) !== undefined;
  const world: World = {
    venue,
    link,
    floor,
    toastErrors,
    selected: null,
    selectionMayGo: false,
    pageChanged: false,
    tabTaps: new Map(),
    clockMoves: 0,
    clockBackMinutes: 0,
    startedAt: venue.t,
    actionRefreshes: 0,
    pageMoves: 0,
  };
  link.trace(`evening starts: ${venue.describe()}; ${JSON.stringify(opening)}`);
  link.downUntil = venue.t + opening.downFor * 1000;
  if (opening.firstReads) link.faults.push({ ...opening.firstReads });
  floor.start();
  await link.deliver();
  if (opening.socketOpen) link.openSocket();
  await link.deliver();
  return world;
}

type Cmd = fc.AsyncCommand<World, World, false>;

/** A command of an evening: `run` acts, then everything due reaches the floor. */
export function step(name: string, run: (w: World) => unknown): Cmd {
  return {
    check: () => true,
    run: async (_model, w) => {
      w.link.trace(`step: ${name}`);
      await run(w);
      await w.link.deliver();
    },
    toString: () => name,
  };
}

const pick = <T>(items: readonly T[], index: number): T | undefined => (items.length === 0 ? undefined : items[index % items.length]);

export type PushMode = 'push' | 'none' | 'twice' | 'late';

function sendPush(w: World, id: number, mode: PushMode, late: number): void {
  if (mode === 'none') w.link.missedPush = true;
  else if (mode === 'late') w.link.push(id, late);
  else {
    w.link.push(id);
    if (mode === 'twice') w.link.push(id, 1);
  }
}

/** A change on the back end, with its push, without it, twice, or late. */
export const backEndChangeArb: fc.Arbitrary<Cmd> = fc
  .record({
    kind: fc.constantFrom('open', 'close', 'pause', 'resume', 'move', 'add', 'remove'),
    table: fc.nat(11),
    type: fc.nat(TYPE_KEYS.length - 1),
    rate: fc.integer({ min: 1, max: 60 }),
    push: fc.constantFrom<PushMode>('push', 'push', 'none', 'twice', 'late'),
    late: fc.integer({ min: 1, max: 8 }),
  })
  .map(({ kind, table, type, rate, push, late }) =>
    step(`back end: ${kind} table #${table}${kind === 'add' ? ` to ${TYPE_KEYS[type]}` : kind === 'move' ? ` ${(type % (TYPE_KEYS.length - 1)) + 1} type(s) on` : ''}, push ${push}${push === 'late' ? ` ${late}s` : ''}`, (w) => {
      const venue = w.venue;
      if (kind === 'add') {
        const added = venue.addTable(TYPE_KEYS[type]);
        sendPush(w, added.id, push, late);
        return;
      }
      const target = pick([...venue.tables.values()], table);
      if (!target) return;
      if ((kind === 'move' || kind === 'remove') && target.id === w.selected) {
        const from = target.type;
        const at = venue.seq;
        if (w.link.socketOpen) w.selectionMayGo = true;
        // The floor cannot know where it went: once a read of its old type that left after the
        // move shows it gone before any read of the type it went to has left, nothing is out
        // that could still show it, and the selection goes. (`at` is the last event before the
        // move: a read that left at `at` left before it.)
        w.link.onListAnswered = (key, leftAt) => {
          if (key !== from || leftAt <= at || w.selected !== target.id) return;
          if (kind === 'remove' || (w.link.listSentAt.get(target.type) ?? 0) <= at) w.selectionMayGo = true;
        };
      }
      switch (kind) {
        case 'open':
          venue.open(target, rate);
          break;
        case 'close':
          venue.close(target);
          break;
        case 'pause':
          venue.pause(target);
          break;
        case 'resume':
          venue.resume(target);
          break;
        case 'move': {
          const from = TYPE_KEYS.indexOf(target.type as (typeof TYPE_KEYS)[number]);
          venue.moveTable(target, TYPE_KEYS[(from + (type % (TYPE_KEYS.length - 1)) + 1) % TYPE_KEYS.length]);
          break;
        }
        case 'remove':
          venue.removeTable(target);
          break;
      }
      sendPush(w, target.id, push, late);
    }),
  );

export const socketArb: fc.Arbitrary<Cmd> = fc.oneof(
  fc.constant(step('socket closes', (w) => w.link.closeSocket())),
  fc.constant(step('socket opens', (w) => w.link.openSocket())),
  fc.integer({ min: 1, max: 40 }).map((s) =>
    step(`socket refused for ${s}s, then opens`, async (w) => {
      w.link.closeSocket();
      await w.link.pass(s);
      w.link.openSocket();
    }),
  ),
);

export const readFaultArb: fc.Arbitrary<Cmd> = fc
  .record({
    target: fc.constantFrom('types', 'list', 'info', 'billing'),
    fate: fc.constantFrom('500', 'lost', 'slow'),
    count: fc.integer({ min: 1, max: 4 }),
    delay: fc.integer({ min: 1, max: 8 }),
    // list reads of one type only, so that the types' answers come in every order
    type: fc.option(fc.constantFrom(...TYPE_KEYS), { nil: undefined }),
  })
  .map(({ type, ...fault }) => {
    const key = fault.target === 'list' ? type : undefined;
    const what = `${fault.target}${key === undefined ? '' : ` ${key}`}`;
    return step(`next ${fault.count} ${what} read(s): ${fault.fate}${fault.fate === 'slow' ? ` ${fault.delay}s` : ''}`, (w) => {
      w.link.faults.push({ ...fault, key } as PlannedFault);
    });
  });

export const backEndDownArb: fc.Arbitrary<Cmd> = fc
  .integer({ min: 1, max: 40 })
  .map((s) => step(`back end answers 500 for ${s}s`, (w) => (w.link.downUntil = w.venue.t + s * 1000)));

export const clockArb: fc.Arbitrary<Cmd> = fc
  .integer({ min: -900, max: 900 })
  .filter((s) => s !== 0)
  .map((s) =>
    step(`page clock ${s > 0 ? '+' : ''}${s}s`, (w) => {
      w.link.skew += s * 1000;
      w.clockMoves++;
      if (s < 0) w.clockBackMinutes += Math.ceil(-s / 60);
    }),
  );

export const tabArb: fc.Arbitrary<Cmd> = fc.constantFrom('all', ...TYPE_KEYS).map((id) =>
  step(`tab ${id}`, (w) => {
    w.tabTaps.set(id, (w.tabTaps.get(id) ?? 0) + 1);
    void w.floor.selectTab({ id });
  }),
);

export const selectArb: fc.Arbitrary<Cmd> = fc.option(fc.nat(11), { nil: null }).map((index) =>
  step(index === null ? 'selection cleared' : `tile #${index} selected`, (w) => {
    const tiles = w.floor.visibleTables.value;
    const view = index === null ? undefined : pick(tiles, index);
    w.floor.selectTable(view ?? null);
    w.selected = view ? Number(view.id) : null;
    // a tile the floor still shows where its table was (or of a table gone): its type's next
    // read takes it away, and the selection with it
    const table = view ? w.venue.tables.get(Number(view.id)) : undefined;
    w.selectionMayGo = view !== undefined && (!table || !w.floor.tablesOfType(table.type).some((v) => v.id === view.id));
  }),
);

export const timeArb: fc.Arbitrary<Cmd> = fc.integer({ min: 1, max: 90 }).map((s) => step(`${s}s pass`, (w) => w.link.pass(s)));

/** The commands every model draws from, by name. */
const sharedCommands = {
  change: backEndChangeArb,
  socket: socketArb,
  readFault: readFaultArb,
  down: backEndDownArb,
  clock: clockArb,
  tab: tabArb,
  select: selectArb,
  time: timeArb,
};

/** Shared commands, each as many times as its weight (drawn that much more often), in the order given. */
export function commandMix(weights: Partial<Record<keyof typeof sharedCommands, number>>): Array<fc.Arbitrary<Cmd>> {
  return Object.entries(weights).flatMap(([name, times]) => Array<fc.Arbitrary<Cmd>>(times ?? 0).fill(sharedCommands[name as keyof typeof sharedCommands]));
}

/** The faults end: the back end answers, the clock is right, late answers come in, the socket is up. */
export async function heal(w: World): Promise<void> {
  const link = w.link;
  link.faults = [];
  link.downUntil = 0;
  if (link.skew !== 0) {
    w.clockMoves++;
    if (link.skew > 0) w.clockBackMinutes += Math.ceil(link.skew / 60000);
    link.skew = 0;
  }
  // late answers and pushes arrive, lost ones time out
  for (let s = 0; link.pendingCount > 0 && s <= LOST_AFTER_S + 10; s++) await link.pass(1);
  // a push lost, or a change on the page: the socket (re)connects, as after any outage. (Tables
  // added, moved or removed while the socket stays up reach the floor at its next list read of
  // their type; the oracle knows which reads have been since.)
  if (!link.socketOpen || link.missedPush || w.pageChanged) {
    link.closeSocket();
    link.openSocket();
    w.pageChanged = false;
  }
  await link.deliver();
  await link.pass(SETTLE_S);
}

const fen = (yuan: number) => Math.round(yuan * 100);

/** What the floor shows against what the back end holds, as texts; empty when they agree. */
export function divergences(w: World): string[] {
  const out: string[] = [];
  const { venue, floor, link } = w;
  // Where the tables are. A type's list follows the back end as of its latest list read that
  // was answered: a table that came to the type (added, moved there) since that read left may
  // be missing from it, and one that left the type since may still be in it.
  const readFrom = (key: string) => link.listAnsweredFrom.get(key) ?? 0;
  // Every type has its tab, and its list was read once at least: a floor that never loaded shows nothing wrong, only nothing.
  const tabs = floor.tableTypes.value.map((type) => String(type.code));
  if (tabs.join() !== venue.types.join()) out.push(`the tabs are [${tabs}], the back end's types [${venue.types}]`);
  for (const key of TYPE_KEYS) if (readFrom(key) === 0) out.push(`type ${key}'s list was never read`);
  const shownSomewhere = new Set<string>();
  for (const key of TYPE_KEYS) {
    const shown = floor.tablesOfType(key).map((v) => v.id);
    for (const id of shown) shownSomewhere.add(id);
    for (const table of venue.tables.values()) {
      const listed = shown.includes(String(table.id));
      if (table.type === key && !listed && table.enteredAt < readFrom(key)) out.push(`type ${key} lacks table ${table.id}, which its last list read named`);
      if (table.type !== key && listed && (venue.leftAt.get(table.id)?.get(key) ?? 0) < readFrom(key)) {
        out.push(`type ${key} shows table ${table.id}, which is in type ${table.type} since before its last list read`);
      }
    }
    for (const id of shown) {
      if (venue.tables.has(Number(id))) continue;
      if ((venue.leftAt.get(Number(id))?.get(key) ?? 0) < readFrom(key)) out.push(`type ${key} shows table ${id}, removed before its last list read`);
    }
    if (new Set(shown).size !== shown.length) out.push(`type ${key} shows a table twice: [${shown}]`);
  }
  for (const table of venue.tables.values()) {
    // told by a push since it came to its type, the floor shows it somewhere (maybe still also
    // where it was); its type's list may not have been read since
    const told = (link.pushedAt.get(table.id) ?? 0) > table.enteredAt;
    if (told && !shownSomewhere.has(String(table.id)) && table.enteredAt >= readFrom(table.type)) out.push(`table ${table.id} shows nowhere, though a push named it`);
  }
  for (const table of venue.tables.values()) {
    for (const key of TYPE_KEYS) {
      const view = floor.tablesOfType(key).find((v) => v.id === String(table.id));
      if (view) out.push(...viewDivergences(w, table, view, key));
    }
  }
  const selected: TableView | null = floor.selectedTable.value;
  if (w.selected !== null && venue.tables.has(w.selected)) {
    if (!selected && w.selectionMayGo) {
      // let go after a move nothing told the floor of
    } else if (!selected || selected.id !== String(w.selected)) out.push(`table ${w.selected} was selected and is on the floor; selection is ${selected?.id ?? 'empty'}`);
    else if (selected !== floor.findTable(selected.id)) out.push(`the selection is an old view of table ${selected.id}`);
  } else if (selected && w.selected === null) {
    out.push(`selection is table ${selected.id}, none was made`);
  } else if (selected && selected !== floor.findTable(selected.id)) {
    // a table gone from the back end may stay selected while its tile stays (see above)
    out.push(`selection is table ${selected.id}, which the floor no longer shows`);
  }
  out.push(...link.violations.map((v) => `at +${(v.at - w.startedAt) / 1000}s: ${v.text}`));
  out.push(...piledUp(w));
  return out;
}

/** What one view of a table, in the list of type `key`, shows wrong against the back end. */
function viewDivergences(w: World, table: VenueTable, view: TableView, key: string): string[] {
  const { venue, link } = w;
  const now = link.now();
  const b = table.billing;
  const wrong: string[] = [];
  const expectStatus = table.orderId === undefined ? 'idle' : 'active';
  if (view.status !== expectStatus) wrong.push(`status ${view.status} (back end ${expectStatus})`);
  if (view.group !== TYPE_NAMES[key]) wrong.push(`group ${view.group} in type ${key}`);
  if ((view.orderId ?? '') !== (table.orderId === undefined ? '' : String(table.orderId))) wrong.push(`order ${view.orderId} (back end ${table.orderId})`);
  if (b) {
    if (view.billingPaused !== (b.status === 2)) wrong.push(`paused ${view.billingPaused} (back end ${b.status === 2})`);
    // a running billing may have passed a whole minute at this very tick
    const amounts = b.status === 2 ? [venue.amount(b)] : [venue.amount(b), venue.amount(b, venue.t - 1000)];
    if (!amounts.includes(fen(view.amount))) wrong.push(`amount ${fen(view.amount)} fen (back end ${amounts[0]})`);
    if (b.status === 1) {
      const left = b.stopAt === undefined ? undefined : remainingSeconds(b.stopAt, now);
      const time = left === undefined ? formatElapsed(b.start, now) : left > 0 ? formatClock(left) : undefined;
      if (time !== undefined && (view.time !== time || view.timeLabel !== (left === undefined ? '' : '剩'))) {
        wrong.push(`clock ${view.timeLabel ?? ''}${view.time} (back end ${left === undefined ? '' : '剩'}${time})`);
      }
    }
  } else if (fen(view.amount) !== 0) wrong.push(`amount ${fen(view.amount)} fen on an idle table`);
  return wrong.length > 0 ? [`table ${table.id} in type ${key}: ${wrong.join(', ')}`] : [];
}

/** Reads the floor sent beyond what its causes allow (ruling of reads that never pile up). */
function piledUp(w: World): string[] {
  const { link } = w;
  const out: string[] = [];
  const sent = (slot: string) => link.sent.get(slot) ?? 0;
  const failed = (slot: string) => link.failed.get(slot) ?? 0;
  // A type's list: its first load, one read per socket open, per tab tap that asks for it and
  // per push (one naming a table off the floor may follow a read that is out), and one more
  // after each failed read.
  for (const key of TYPE_KEYS) {
    const bound = 1 + sent('open') + sent('push') + (w.tabTaps.get('all') ?? 0) + (w.tabTaps.get(key) ?? 0) + failed(`list:${key}`);
    if (sent(`list:${key}`) > bound) out.push(`${sent(`list:${key}`)} reads of type ${key}'s list, at most ${bound} were due`);
  }
  // The type list: its first read, and one more after each failed one (at a socket open or from
  // the interval, never two at once).
  const typeReadBound = 1 + failed('types:');
  if (sent('types:') > typeReadBound) out.push(`${sent('types:')} reads of the type list, at most ${typeReadBound} were due`);
  // One table's read: one per push that reached the floor and per action, one more after a failure.
  let infos = 0;
  let infoFailures = 0;
  for (const [slot, n] of link.sent) if (slot.startsWith('info:')) infos += n;
  for (const [slot, n] of link.failed) if (slot.startsWith('info:')) infoFailures += n;
  const infoBound = sent('push') + w.actionRefreshes + infoFailures;
  if (infos > infoBound) out.push(`${infos} table reads, at most ${infoBound} were due`);
  // A billing: one read per whole minute that passed, per clock move and per minute the clock
  // went back, and one more after each failure; so many for each tile that holds it (a change
  // or merge on the page copies a billing to a second tile).
  const minutes = Math.ceil((w.venue.t - w.startedAt) / 60000);
  for (const [slot, n] of link.sent) {
    if (!slot.startsWith('billing:')) continue;
    const bound = (2 + minutes + 2 * w.clockMoves + w.clockBackMinutes) * (1 + w.pageMoves) + failed(slot);
    if (n > bound) out.push(`${n} re-reads of billing ${slot.slice(8)}, at most ${bound} were due`);
  }
  return out;
}

/** Heals the link, lets the floor settle, and fails with what it shows wrong. */
export async function checkEvening(w: World, more: () => string[] = () => []): Promise<void> {
  await heal(w);
  const wrong = [...divergences(w), ...more()];
  w.floor.stop();
  w.link.trace(wrong.length > 0 ? `evening diverges: ${wrong.join('; ')}` : 'evening ends as the venue');
  if (wrong.length > 0) throw new Error(`the floor diverges from the venue:\n  ${wrong.join('\n  ')}\n  venue: ${w.venue.describe()}`);
}

/** Runs of a model: a bounded number in the unit run, more by hand or from bench/ (QEBO_MODEL_RUNS). */
export function modelRuns(fallback: number): number {
  const setting = process.env.QEBO_MODEL_RUNS;
  if (setting === undefined || setting === '') return fallback;
  if (!/^\d+$/.test(setting)) throw new Error(`QEBO_MODEL_RUNS must be a whole number, not "${setting}"`);
  return Number(setting);
}

/** Time allowed to a model's test: a minute and a half, more for a long run asked for by hand. */
export function modelTimeout(fallbackRuns: number): number {
  return Math.max(90_000, modelRuns(fallbackRuns) * 200);
}

/** The commands of an evening; QEBO_MODEL_REPLAY holds the replayPath a failure printed (with its path). */
export function eveningCommands(arbs: Array<fc.Arbitrary<fc.AsyncCommand<World, World, false>>>) {
  const replayPath = process.env.QEBO_MODEL_REPLAY;
  return fc.commands(arbs, { maxCommands: 30, size: 'medium', ...(replayPath ? { replayPath } : {}) });
}

/** fast-check's parameters of a model's run: the global seed (propertySeed.ts), a replay path if given. */
export function modelParameters(fallbackRuns: number): fc.Parameters<unknown> {
  const path = process.env.QEBO_MODEL_PATH;
  return { numRuns: modelRuns(fallbackRuns), ...(path ? { path } : {}) };
}

/**
 * One model's test: random evenings of `commands` on the venue, each world made ready by
 * `prepare`, run, healed and checked, with `more` problems of its own beside the floor's.
 */
export function eveningsTest<W extends World>(
  title: string,
  commands: Array<fc.Arbitrary<Cmd>>,
  unitRuns: number,
  prepare: (world: World) => W,
  more: (world: W) => string[] = () => [],
): void {
  it(title, async () => {
    await fc.assert(
      fc.asyncProperty(fc.scheduler(), initialVenueArb, openingArb, eveningCommands(commands), async (s, tables, opening, steps) => {
        const world = prepare(await startEvening(s, tables, opening));
        await fc.asyncModelRun(() => ({ model: world as World, real: world as World }), steps);
        await checkEvening(world, () => more(world));
      }),
      modelParameters(unitRuns),
    );
  }, modelTimeout(unitRuns));
}
