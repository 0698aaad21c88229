// @vitest-environment node
// Random evenings of the floor with staff at the side panel: taps on open, the timed open,
// pause and resume (from a menu shown earlier, or twice), close, change and merge, among the
// faults of the floor's model (failed and lost answers, outages, pushes, clock corrections).
// Beside the floor's own oracle (evening.ts), the requests the taps sent are checked:
// - a state-changing request is sent at most once per tap, and none after one of the tap's
//   requests failed (a 500, a lost answer, a refusal): the back end may have done it;
// - a billing toggle sends what its label showed, never the opposite;
// - an action the back end accepted says so (its success toast, never an error), and once its
//   re-read is in, its tile shows what the back end did.
// Replay a failure with QEBO_PROPERTY_SEED=<seed> QEBO_MODEL_PATH=<path> QEBO_MODEL_REPLAY=<replayPath> npx vitest run web/floor/model/panel.model.test.ts
process.env.TZ = 'Asia/Shanghai';

import fc from 'fast-check';
import { describe } from 'vitest';
import { createTableActions, type TableActionsApi } from '../panel/actions';
import type { TableView } from '../tableView';
import * as evening from './evening';
import { step, type World } from './evening';
import { tapContext, type PlannedFault, type VenueTable, type WriteKind } from './venue';

const RATE = 30;

type TapKind = 'open' | 'timed open' | 'open with products' | 'close' | 'pause' | 'resume' | 'change' | 'merge';

interface Tap {
  no: number;
  kind: TapKind;
  tableId: string;
  /** The label the toggle showed when it was tapped. */
  label?: 'pause' | 'resume';
  toasts: Array<{ level: 'success' | 'warning' | 'error'; text: string }>;
  done: boolean;
  /** Changes and merges on the page before it began. */
  pageMovesBefore: number;
  accepted?: boolean;
}

interface PanelWorld extends World {
  actions: ReturnType<typeof createTableActions<TableView>>;
  taps: Tap[];
  /** The billing toggle's label when the more menu was shown, if it is still on screen. */
  menuLabel: 'pause' | 'resume' | null;
  problems: string[];
}

/** The back end's side of the actions: each does its work on the venue and pushes the table. */
function actionsApi(w: World): TableActionsApi {
  const { venue, link } = w;
  const table = (id: unknown) => {
    const found = venue.tables.get(Number(id));
    if (!found) throw new Error('桌台不存在');
    return found;
  };
  const byOrder = (orderId: unknown) => {
    for (const t of venue.tables.values()) if (String(t.orderId) === String(orderId)) return t;
    throw new Error('订单不存在');
  };
  const write = <T>(kind: WriteKind, body: object, work: () => number | undefined): Promise<T> =>
    link.request<T>(
      kind,
      JSON.stringify(body),
      () => {
        const pushed = work();
        if (pushed !== undefined) link.push(pushed);
        return {} as T;
      },
      false,
    );
  /** Pause or resume of a table's billing, refused unless the billing is in status `from`. */
  const toggle =
    (kind: 'pause' | 'resume', from: 1 | 2, refused: string, act: (t: VenueTable) => void) =>
    (body: { order_id: string }) =>
      write(kind, body, () => {
        const t = byOrder(body.order_id);
        if (t.billing?.status !== from) throw new Error(refused);
        act(t);
        return t.id;
      });
  const endedBillings = new Set<string>();
  return {
    tableApi: {
      open: (body) =>
        write('open', body, () => {
          const t = table(body.id);
          if (t.orderId !== undefined) throw new Error('桌台已开台');
          venue.open(t, RATE, body.minutes);
          return t.id;
        }),
      close: (body) =>
        write('close', body, () => {
          const t = table(body.id);
          if (t.orderId === undefined) throw new Error('桌台未开台');
          if (t.billing) endedBillings.add(String(t.billing.id));
          venue.close(t);
          return t.id;
        }),
    },
    billingApi: {
      stop: (body) =>
        write('stop', body, () => {
          if (!endedBillings.has(body.id)) throw new Error('计费记录不存在');
          return undefined;
        }),
      pause: toggle('pause', 1, '计费已暂停', (t) => venue.pause(t)),
      resume: toggle('resume', 2, '计费未暂停', (t) => venue.resume(t)),
    },
    orderApi: { settle: () => Promise.reject(new Error('结账不在此模型中')) },
  };
}

function withPanel(w: World): PanelWorld {
  const pw = w as PanelWorld;
  const floor = w.floor;
  const toast = (level: 'success' | 'warning' | 'error') => (text: string) => {
    const no = tapContext.getStore();
    const tap = no === undefined ? undefined : pw.taps[no];
    tap?.toasts.push({ level, text });
  };
  pw.taps = [];
  pw.menuLabel = null;
  pw.problems = [];
  pw.actions = createTableActions<TableView>({
    api: actionsApi(w),
    selected: () => floor.selectedTable.value,
    select: (table) => floor.moveSelection(table),
    showWorkspace: (workspace) => floor.showWorkspace(workspace),
    refreshTable: (id) => {
      w.actionRefreshes++;
      return floor.refreshTable(id);
    },
    findTable: (id) => floor.findTable(id),
    tick: () => floor.tickTables(false),
    now: () => floor.now(),
    toast: { success: toast('success'), warning: toast('warning'), error: toast('error') },
    confirm: () => Promise.resolve(),
    warn: () => {},
  });
  return pw;
}

/** The label of the more menu's billing entry for the selected table, as the panel shows it. */
const toggleLabel = (w: PanelWorld): 'pause' | 'resume' | null => {
  const table = w.floor.selectedTable.value;
  return table ? (table.billingPaused ? 'resume' : 'pause') : null;
};

/** One tap on the panel, run as staff would: not awaited, its requests and toasts marked with it. */
function tap(w: PanelWorld, kind: TapKind, act: (tap: Tap) => Promise<unknown> | unknown, label?: 'pause' | 'resume'): void {
  const selected = w.floor.selectedTable.value;
  if (!selected) return;
  const entry: Tap = { no: w.taps.length, kind, tableId: selected.id, label, toasts: [], done: false, pageMovesBefore: w.pageMoves };
  w.taps.push(entry);
  void tapContext.run(entry.no, async () => {
    try {
      const result = await act(entry);
      entry.accepted = result === true;
    } finally {
      entry.done = true;
      checkTapEnd(w, entry);
    }
  });
}

/** What an action that ended must have shown: checked at its end, against the venue of then. */
function checkTapEnd(w: PanelWorld, entry: Tap): void {
  const writes = w.link.writes.filter((x) => x.tap === entry.no);
  if (writes.length === 0) return;
  const accepted = writes.every((x) => x.ok);
  const levels = entry.toasts.map((t) => t.level);
  if (accepted && (!levels.includes('success') || levels.includes('error'))) {
    w.problems.push(`tap ${entry.no} (${entry.kind} ${entry.tableId}) was accepted by the back end and showed ${JSON.stringify(entry.toasts)}`);
  }
  if (!accepted && !levels.includes('error')) w.problems.push(`tap ${entry.no} (${entry.kind} ${entry.tableId}) failed and showed ${JSON.stringify(entry.toasts)}`);
  const reads = w.link.tapReads.filter((r) => r.tap === entry.no && r.kind === 'info');
  const last = reads[reads.length - 1];
  // Its re-read came back and nothing changed on the back end since it left, nor on the page (a
  // change or merge moves tiles' runtimes there alone): the tile must show it.
  if (!accepted || !last?.ok || last.signature !== w.venue.signature() || w.pageMoves !== entry.pageMovesBefore) return;
  const table = w.venue.tables.get(Number(entry.tableId));
  const view = w.floor.findTable(entry.tableId);
  if (!table || !view) return;
  const shown = `${view.status}:${view.orderId ?? '-'}:${view.billingPaused}`;
  const held = `${table.orderId === undefined ? 'idle' : 'active'}:${table.orderId ?? '-'}:${table.billing?.status === 2}`;
  if (shown !== held) w.problems.push(`after tap ${entry.no} (${entry.kind} ${entry.tableId}) was accepted, its tile shows ${shown}, the back end ${held}`);
}

/** The requests of the taps, against the rules of state-changing requests. */
function requestProblems(w: PanelWorld): string[] {
  const out = [...w.problems];
  for (const entry of w.taps) {
    const writes = w.link.writes.filter((x) => x.tap === entry.no);
    const kinds = writes.map((x) => x.kind);
    for (const kind of new Set(kinds)) {
      if (kinds.filter((k) => k === kind).length > 1) out.push(`tap ${entry.no} (${entry.kind} ${entry.tableId}) sent ${kind} more than once: ${writes.map((x) => `${x.kind}${x.body}`)}`);
    }
    const firstFailed = writes.findIndex((x) => !x.ok);
    if (firstFailed >= 0 && firstFailed < writes.length - 1) {
      out.push(`tap ${entry.no} (${entry.kind} ${entry.tableId}) sent ${writes[firstFailed + 1].kind} after its ${writes[firstFailed].kind} failed`);
    }
    if (entry.label && kinds.some((k) => k !== entry.label)) out.push(`tap ${entry.no} on "${entry.label === 'pause' ? '暂停计费' : '继续计费'}" sent ${kinds}`);
    if (!entry.done) out.push(`tap ${entry.no} (${entry.kind} ${entry.tableId}) never ended`);
  }
  return out;
}

const tapArb: fc.Arbitrary<fc.AsyncCommand<World, World, false>> = fc.oneof(
  fc.constantFrom<TapKind>('open', 'open with products', 'close').map((kind) =>
    step(`tap ${kind}`, (w) => {
      const pw = w as PanelWorld;
      const a = pw.actions;
      tap(pw, kind, () => (kind === 'open' ? a.openIdleTable() : kind === 'close' ? a.closeTable() : a.openWithProducts()));
    }),
  ),
  fc.integer({ min: 1, max: 180 }).map((minutes) =>
    step(`tap timed open, ${minutes} min`, (w) => {
      const pw = w as PanelWorld;
      tap(pw, 'timed open', () => pw.actions.confirmTimedOpen({ mode: 'table', minutes, chargeMode: 'normal', method: 'table' }));
    }),
  ),
  fc.constantFrom('shown', 'gone').map((menu) =>
    step(`more menu ${menu}`, (w) => {
      const pw = w as PanelWorld;
      pw.menuLabel = menu === 'shown' ? toggleLabel(pw) : null;
    }),
  ),
  fc.constantFrom(1, 2).map((times) =>
    step(`billing toggle tapped${times === 2 ? ' twice, the second after the first came back' : ''}`, async (w) => {
      const pw = w as PanelWorld;
      // the label on screen: the one the menu showed when it opened (it may be fading out), else the table's now
      const label = pw.menuLabel ?? toggleLabel(pw);
      if (!label) return;
      for (let i = 0; i < times; i++) {
        tap(pw, label, () => pw.actions.toggleBilling(label), label);
        await w.link.deliver();
      }
    }),
  ),
  fc.record({ mode: fc.constantFrom<'change' | 'merge'>('change', 'merge'), target: fc.nat(11) }).map(({ mode, target }) =>
    step(`${mode} onto tile #${target}`, (w) => {
      const pw = w as PanelWorld;
      const source = pw.floor.selectedTable.value;
      const tiles = pw.floor.visibleTables.value.filter((t) => t !== source);
      if (!source || tiles.length === 0) return;
      const onto = tiles[target % tiles.length];
      tap(pw, mode, () => {
        pw.actions.openTableAction(mode);
        pw.actions.applyTableOperation(onto);
      });
      pw.selected = Number(onto.id);
      pw.selectionMayGo = false;
      pw.pageMoves++;
      // page-side only: the back end holds the tables as they were until the floor reads them again
      pw.pageChanged = true;
    }),
  ),
);

const writeFaultArb = fc
  .record({
    fate: fc.constantFrom('500', 'lost', 'slow'),
    count: fc.integer({ min: 1, max: 3 }),
    delay: fc.integer({ min: 1, max: 8 }),
  })
  .map((fault) =>
    step(`next ${fault.count} write(s): ${fault.fate}${fault.fate === 'slow' ? ` ${fault.delay}s` : ''}`, (w) => {
      w.link.faults.push({ target: 'write', ...fault } as PlannedFault);
    }),
  );

export const panelCommands = [
  ...[tapArb, tapArb, tapArb],
  ...evening.commandMix({ select: 2 }),
  writeFaultArb,
  ...evening.commandMix({ readFault: 1, change: 1, socket: 1, down: 1, clock: 1, time: 1 }),
];

/** Evenings in the unit run, on its fixed seed (about twenty seconds on two cores). */
const UNIT_RUNS = 1_000;

describe('the floor with staff at the side panel over random evenings', () => {
  evening.eveningsTest('sends each state change once as its label said, and shows what the back end did', panelCommands, UNIT_RUNS, withPanel, requestProblems);
});
