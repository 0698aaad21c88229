import { describe, expect, it } from 'vitest';
import { createTableActions, settledTableIdOf, type ActionTable, type TableActionsApi } from './actions';

type Outcome = { ok: unknown } | { fail: unknown };
const OK: Outcome = { ok: null };
const business = (msg: string): Outcome => ({ fail: new Error(msg) });
// What the HTTP client raises when the connection dies without an answer.
const LOST: Outcome = { fail: Object.assign(new Error('Network Error'), { code: 'ERR_NETWORK' }) };

interface Deferred {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

function table(patch: Partial<ActionTable> = {}): ActionTable {
  return { id: '7', no: 'A1', group: '中式台', status: 'active', amount: 12.5, orderId: '15', billingId: '99', billingPaused: false, ...patch };
}

/** A fake floor: the API records every call; outcomes are looked up by call name. */
function world(opts: { outcomes?: Record<string, Outcome>; refresh?: Outcome; selected?: ActionTable | null; confirm?: 'ok' | 'cancel' | 'hold' } = {}) {
  const calls: [string, unknown][] = [];
  const toasts: [string, string][] = [];
  const boxes: string[] = [];
  const holds: Record<string, Deferred[]> = {};
  const call = (name: string) => (body: unknown) => {
    calls.push([name, body]);
    const outcome = opts.outcomes?.[name] ?? OK;
    if (outcome === HOLD) return new Promise((resolve, reject) => (holds[name] ??= []).push({ resolve, reject }));
    return 'fail' in outcome ? Promise.reject(outcome.fail) : Promise.resolve(outcome.ok);
  };
  const api: TableActionsApi = {
    tableApi: { open: call('open'), close: call('close') },
    billingApi: { stop: call('stop'), pause: call('pause'), resume: call('resume') },
    orderApi: { settle: call('settle') },
  };
  const floor: ActionTable[] = [table(), table({ id: '8', no: 'A2', status: 'idle', amount: 0, orderId: undefined, billingId: undefined })];
  let selected: ActionTable | null = opts.selected === undefined ? floor[0] : opts.selected;
  if (selected) {
    const at = floor.findIndex((t) => t.id === selected!.id);
    if (at >= 0) floor[at] = selected;
    else floor.push(selected);
  }
  const workspaces: string[] = [];
  let ticks = 0;
  let confirmRelease: Deferred | null = null;
  const actions = createTableActions<ActionTable>({
    api,
    selected: () => selected,
    select: (t) => (selected = t),
    showWorkspace: (w) => workspaces.push(w),
    refreshTable: (id) => {
      calls.push(['refresh', id]);
      const outcome = opts.refresh ?? OK;
      if (outcome === HOLD) return new Promise((resolve, reject) => (holds.refresh ??= []).push({ resolve, reject }));
      return 'fail' in outcome ? Promise.reject(outcome.fail) : Promise.resolve();
    },
    findTable: (id) => floor.find((t) => t.id === id),
    tick: () => void ticks++,
    now: () => 1_000_000,
    toast: {
      success: (t) => toasts.push(['success', t]),
      warning: (t) => toasts.push(['warning', t]),
      error: (t) => toasts.push(['error', t]),
    },
    confirm: (message) => {
      boxes.push(message);
      if (opts.confirm === 'cancel') return Promise.reject('cancel');
      if (opts.confirm === 'hold') return new Promise((resolve, reject) => (confirmRelease = { resolve, reject }));
      return Promise.resolve('confirm');
    },
    warn: () => {},
  });
  return {
    actions,
    calls,
    toasts,
    boxes,
    holds,
    floor,
    workspaces,
    get ticks() {
      return ticks;
    },
    get selected() {
      return selected;
    },
    select(t: ActionTable | null) {
      selected = t;
    },
    releaseConfirm: () => confirmRelease?.resolve('confirm'),
  };
}
const HOLD: Outcome = { ok: 'hold' };
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('request sequences of the table actions', () => {
  const idle = () => table({ id: '8', no: 'A2', status: 'idle', amount: 0, orderId: undefined, billingId: undefined });
  const cases: {
    name: string;
    selected?: () => ActionTable;
    run: (a: ReturnType<typeof world>['actions']) => Promise<unknown>;
    outcomes?: Record<string, Outcome>;
    refresh?: Outcome;
    calls: [string, unknown][];
    toasts: [string, string][];
    result?: boolean;
  }[] = [
    // opening
    { name: 'open: success', selected: idle, run: (a) => a.openIdleTable(), calls: [['open', { id: '8' }], ['refresh', '8']], toasts: [['success', '开台成功']], result: true },
    { name: 'open: business error', selected: idle, run: (a) => a.openIdleTable(), outcomes: { open: business('桌台已被占用') }, calls: [['open', { id: '8' }], ['refresh', '8']], toasts: [['error', '桌台已被占用']], result: false },
    { name: 'open: error without text', selected: idle, run: (a) => a.openIdleTable(), outcomes: { open: { fail: new Error('') } }, calls: [['open', { id: '8' }], ['refresh', '8']], toasts: [['error', '开台失败']], result: false },
    { name: 'open: lost answer', selected: idle, run: (a) => a.openIdleTable(), outcomes: { open: LOST }, calls: [['open', { id: '8' }], ['refresh', '8']], toasts: [['error', 'Network Error']], result: false },
    { name: 'open: failed re-read', selected: idle, run: (a) => a.openIdleTable(), refresh: business('桌台信息返回格式无效'), calls: [['open', { id: '8' }], ['refresh', '8']], toasts: [['success', '开台成功'], ['warning', '桌台信息刷新失败：桌台信息返回格式无效']], result: true },
    { name: 'timed open: minutes sent as confirmed', selected: idle, run: (a) => a.confirmTimedOpen({ mode: 'table', minutes: 1.5, chargeMode: 'duration', method: 'from-open-time' }), calls: [['open', { id: '8', minutes: 1.5 }], ['refresh', '8']], toasts: [['success', '开台成功']], result: true },
    { name: 'timed open of a running table', run: (a) => a.confirmTimedOpen({ mode: 'table', minutes: 90, chargeMode: 'duration', method: 'from-open-time' }), calls: [], toasts: [['warning', '当前桌台已开始计费，暂不支持修改定时截止时间']], result: false },
    // closing
    { name: 'close: with billing', run: (a) => a.closeTable(), calls: [['close', { id: '7' }], ['stop', { id: '99', order_id: '15' }], ['refresh', '7']], toasts: [['success', '关台成功']], result: true },
    { name: 'close: no billing id', selected: () => table({ billingId: undefined }), run: (a) => a.closeTable(), calls: [['close', { id: '7' }], ['refresh', '7']], toasts: [['success', '关台成功']], result: true },
    { name: 'close: business error', run: (a) => a.closeTable(), outcomes: { close: business('订单未结清') }, calls: [['close', { id: '7' }], ['refresh', '7']], toasts: [['error', '订单未结清']], result: false },
    { name: 'close: lost answer', run: (a) => a.closeTable(), outcomes: { close: LOST }, calls: [['close', { id: '7' }], ['refresh', '7']], toasts: [['error', 'Network Error']], result: false },
    { name: 'close: billing stop fails', run: (a) => a.closeTable(), outcomes: { stop: business('计费不存在') }, calls: [['close', { id: '7' }], ['stop', { id: '99', order_id: '15' }], ['refresh', '7']], toasts: [['error', '已关台，但停止计费失败：计费不存在']], result: false },
    { name: 'close: failed re-read', run: (a) => a.closeTable(), refresh: LOST, calls: [['close', { id: '7' }], ['stop', { id: '99', order_id: '15' }], ['refresh', '7']], toasts: [['success', '关台成功'], ['warning', '桌台信息刷新失败：Network Error']], result: true },
    // settling
    { name: 'settle: success', run: (a) => a.settleOrder(), calls: [['settle', { id: '15' }], ['refresh', '7']], toasts: [['success', '结账成功']] },
    { name: 'settle: answer names another table', run: (a) => a.settleOrder(), outcomes: { settle: { ok: { data: { table_id: 8 } } } }, calls: [['settle', { id: '15' }], ['refresh', '8']], toasts: [['success', '结账成功']] },
    { name: 'settle: business error', run: (a) => a.settleOrder(), outcomes: { settle: business('订单已结算') }, calls: [['settle', { id: '15' }], ['refresh', '7']], toasts: [['error', '订单已结算']] },
    { name: 'settle: lost answer', run: (a) => a.settleOrder(), outcomes: { settle: LOST }, calls: [['settle', { id: '15' }], ['refresh', '7']], toasts: [['error', 'Network Error']] },
    { name: 'settle: failed re-read', run: (a) => a.settleOrder(), refresh: business('桌台信息返回格式无效'), calls: [['settle', { id: '15' }], ['refresh', '7']], toasts: [['success', '结账成功'], ['warning', '桌台信息刷新失败：桌台信息返回格式无效']] },
    { name: 'settle: no order', selected: () => table({ orderId: ' 0 ' }), run: (a) => a.settleOrder(), calls: [], toasts: [['warning', '当前桌台没有可结账的订单']] },
    // pause and resume
    { name: 'pause: success', run: (a) => a.toggleBilling('pause'), calls: [['pause', { order_id: '15' }], ['refresh', '7']], toasts: [['success', '计费已暂停']] },
    { name: 'resume: success', selected: () => table({ billingPaused: true }), run: (a) => a.toggleBilling('resume'), calls: [['resume', { order_id: '15' }], ['refresh', '7']], toasts: [['success', '计费已恢复']] },
    { name: 'pause: business error', run: (a) => a.toggleBilling('pause'), outcomes: { pause: business('计费已结束') }, calls: [['pause', { order_id: '15' }], ['refresh', '7']], toasts: [['error', '计费已结束']] },
    { name: 'resume: error without text', selected: () => table({ billingPaused: true }), run: (a) => a.toggleBilling('resume'), outcomes: { resume: { fail: {} } }, calls: [['resume', { order_id: '15' }], ['refresh', '7']], toasts: [['error', '恢复计费失败']] },
    { name: 'pause: lost answer', run: (a) => a.toggleBilling('pause'), outcomes: { pause: LOST }, calls: [['pause', { order_id: '15' }], ['refresh', '7']], toasts: [['error', 'Network Error']] },
    { name: 'pause: failed re-read', run: (a) => a.toggleBilling('pause'), refresh: LOST, calls: [['pause', { order_id: '15' }], ['refresh', '7']], toasts: [['success', '计费已暂停'], ['warning', '桌台信息刷新失败：Network Error']] },
    { name: 'pause: order id "0" is sent', selected: () => table({ orderId: '0' }), run: (a) => a.toggleBilling('pause'), calls: [['pause', { order_id: '0' }], ['refresh', '7']], toasts: [['success', '计费已暂停']] },
    { name: 'resume: order id "0" is sent', selected: () => table({ orderId: '0', billingPaused: true }), run: (a) => a.toggleBilling('resume'), calls: [['resume', { order_id: '0' }], ['refresh', '7']], toasts: [['success', '计费已恢复']] },
    { name: 'settle: order id "0" is no order', selected: () => table({ orderId: '0' }), run: (a) => a.settleOrder(), calls: [], toasts: [['warning', '当前桌台没有可结账的订单']] },
    { name: 'pause: no order id', selected: () => table({ orderId: undefined }), run: (a) => a.toggleBilling('pause'), calls: [], toasts: [['warning', '当前桌台没有可操作的计费记录']] },
    // a tap carries the action its entry read: a repeat never turns into the opposite request
    { name: 'pause asked for a table already paused: nothing', selected: () => table({ billingPaused: true }), run: (a) => a.toggleBilling('pause'), calls: [], toasts: [] },
    { name: 'resume asked for a running table: nothing', run: (a) => a.toggleBilling('resume'), calls: [], toasts: [] },
    { name: 'pause: empty order id', selected: () => table({ orderId: '' }), run: (a) => a.toggleBilling('pause'), calls: [], toasts: [['warning', '当前桌台没有可操作的计费记录']] },
  ];

  it.each(cases)('$name', async (c) => {
    const w = world({ outcomes: c.outcomes, refresh: c.refresh, selected: c.selected?.() });
    const result = await c.run(w.actions);
    expect(w.calls).toEqual(c.calls);
    expect(w.toasts).toEqual(c.toasts);
    if (c.result !== undefined) expect(result).toBe(c.result);
    expect(w.actions.state.tableActionBusy || w.actions.state.settleBusy || w.actions.state.billingToggleBusy).toBe(false);
  });

  it('nothing selected: openings and closings fail quietly, the others warn', async () => {
    const w = world({ selected: null });
    expect(await w.actions.openIdleTable()).toBe(false);
    expect(await w.actions.closeTable()).toBe(false);
    await w.actions.confirmTimedOpen({ mode: 'table', minutes: 5, chargeMode: 'duration', method: 'from-open-time' });
    await w.actions.settleOrder();
    await w.actions.toggleBilling('pause');
    expect(w.calls).toEqual([]);
    expect(w.toasts).toEqual([
      ['warning', '当前桌台没有可结账的订单'],
      ['warning', '当前桌台没有可操作的计费记录'],
    ]);
  });
});

describe('openings set or clear the end on the opened table', () => {
  it('a timed opening ends on the refreshed table, even after the selection moved', async () => {
    const w = world({ selected: table({ id: '8', status: 'idle', orderId: undefined }), refresh: HOLD });
    const opened = w.selected!;
    const run = w.actions.confirmTimedOpen({ mode: 'table', minutes: 90, chargeMode: 'duration', method: 'from-open-time' });
    await flush();
    w.select(w.floor[0]);
    // The refresh replaces the floor's object for table 8.
    const replaced = table({ id: '8', status: 'active' });
    w.floor.splice(w.floor.indexOf(opened), 1, replaced);
    w.holds.refresh[0].resolve();
    expect(await run).toBe(true);
    expect(replaced.stopAt).toBe(1_000_000 + 90 * 60000);
    expect(w.floor[0].stopAt).toBeUndefined();
    expect(w.ticks).toBe(1);
  });

  it('a direct opening drops any end the re-read brought', async () => {
    const w = world({ selected: table({ id: '8', status: 'idle', orderId: undefined, stopAt: 5 }) });
    expect(await w.actions.openIdleTable()).toBe(true);
    expect(w.selected!.stopAt).toBeUndefined();
  });

  it.each([
    ['products', 'openWithProducts', OK, ['products']],
    ['assistants', 'openWithAssistants', OK, ['assistants']],
    ['products after a failed opening', 'openWithProducts', business('x'), []],
  ] as const)('opening with %s', async (_n, fn, outcome, expected) => {
    const w = world({ selected: table({ id: '8', status: 'idle', orderId: undefined }), outcomes: { open: outcome } });
    await w.actions[fn]();
    expect(w.workspaces).toEqual(expected);
  });
});

describe('busy guards', () => {
  it('two quick clicks on open send one request; a click after it ends sends another', async () => {
    const w = world({ selected: table({ id: '8', status: 'idle', orderId: undefined }), outcomes: { open: HOLD } });
    const first = w.actions.openIdleTable();
    expect(await w.actions.openIdleTable()).toBe(false);
    expect(await w.actions.closeTable()).toBe(false);
    expect(w.calls).toEqual([['open', { id: '8' }]]);
    w.holds.open[0].resolve();
    expect(await first).toBe(true);
    expect(w.actions.state.tableActionBusy).toBe(false);
    w.actions.openIdleTable();
    expect(w.calls.filter(([n]) => n === 'open')).toHaveLength(2);
  });

  it('a second settle does nothing while the box is open, and is told there is no order while the settlement runs', async () => {
    const w = world({ confirm: 'hold', outcomes: { settle: HOLD } });
    const first = w.actions.settleOrder();
    await w.actions.settleOrder();
    expect(w.boxes).toHaveLength(1);
    expect(w.toasts).toEqual([]);
    w.releaseConfirm();
    await flush();
    expect(w.actions.state.settleBusy).toBe(true);
    await w.actions.settleOrder();
    expect(w.boxes).toHaveLength(1);
    expect(w.calls).toEqual([['settle', { id: '15' }]]);
    expect(w.toasts).toEqual([['warning', '当前桌台没有可结账的订单']]);
    w.holds.settle[0].resolve({});
    await first;
    expect(w.toasts).toEqual([
      ['warning', '当前桌台没有可结账的订单'],
      ['success', '结账成功'],
    ]);
    expect(w.actions.state.settleBusy).toBe(false);
  });

  it('cancelling the settle box sends nothing and frees the button', async () => {
    const w = world({ confirm: 'cancel' });
    await w.actions.settleOrder();
    expect(w.boxes).toEqual(['确认结算中式台 A1的当前订单吗？']);
    expect(w.calls).toEqual([]);
    expect(w.toasts).toEqual([]);
    expect(w.actions.state.settleConfirming).toBe(false);
  });

  it('a second pause while one runs sends nothing', async () => {
    const w = world({ outcomes: { pause: HOLD } });
    const first = w.actions.toggleBilling('pause');
    await w.actions.toggleBilling('pause');
    expect(w.calls).toEqual([['pause', { order_id: '15' }]]);
    w.holds.pause[0].resolve();
    await first;
    expect(w.toasts).toEqual([['success', '计费已暂停']]);
  });

  it('the three kinds do not exclude each other', async () => {
    const w = world({ outcomes: { close: HOLD, pause: HOLD } });
    w.actions.closeTable();
    w.actions.toggleBilling('pause');
    await w.actions.settleOrder();
    expect(w.calls.map(([n]) => n)).toEqual(['close', 'pause', 'settle', 'refresh']);
  });

  it('the action keeps the table it started on when the selection moves', async () => {
    const w = world({ outcomes: { close: HOLD } });
    const run = w.actions.closeTable();
    w.select(w.floor[1]);
    w.holds.close[0].resolve();
    await run;
    expect(w.calls).toEqual([['close', { id: '7' }], ['stop', { id: '99', order_id: '15' }], ['refresh', '7']]);
  });
});

describe('local operations', () => {
  it('change moves the runtime onto the target and the selection with it', () => {
    const w = world();
    const source = w.selected!;
    Object.assign(source, { time: '00:10:00', timeLabel: '', openedAt: 42, billings: [{ id: 1 }], billingPaused: true });
    const target = w.floor[1];
    w.actions.openTableAction('change');
    w.actions.applyTableOperation(target);
    expect(target).toMatchObject({ amount: 12.5, status: 'active', time: '00:10:00', openedAt: 42, billings: [{ id: 1 }], billingPaused: false, orderId: undefined });
    expect(source).toMatchObject({ amount: 0, status: 'idle', billingPaused: false, orderId: '15', billingId: '99' });
    expect(source.time).toBeUndefined();
    expect(w.selected).toBe(target);
    expect(w.toasts).toEqual([['success', '已换至 中式台A2 号桌']]);
    expect(w.calls).toEqual([]);
  });

  it.each([
    [12.5, 30, 42.5],
    [0.1, 0.2, 0.3],
    [12.39, 0.01, 12.4],
  ])('merge of %s into %s gives %s', (from, into, sum) => {
    const w = world();
    w.selected!.amount = from;
    const target = w.floor[1];
    target.amount = into;
    w.actions.openTableAction('merge');
    w.actions.applyTableOperation(target);
    expect(target.amount).toBe(sum);
    expect(w.floor[0].amount).toBe(0);
    expect(w.toasts).toEqual([['success', '已并入 中式台A2 号桌']]);
  });

  it('the light switch is kept per table id', () => {
    const w = world();
    w.floor[1].no = 'A1'; // same number in another type
    w.actions.toggleTableLight('off');
    expect(w.actions.lightOn()).toBe(false);
    w.select(w.floor[1]);
    expect(w.actions.lightOn()).toBe(true);
    w.select(w.floor[0]);
    w.actions.toggleTableLight('on');
    expect(w.actions.lightOn()).toBe(true);
    expect(w.toasts).toEqual([['success', '已关闭桌台灯光'], ['success', '已开启桌台灯光']]);
  });

  it('a repeated light entry keeps the light as its label named', () => {
    const w = world();
    w.actions.toggleTableLight('off');
    w.actions.toggleTableLight('off');
    expect(w.actions.lightOn()).toBe(false);
    w.actions.toggleTableLight('on');
    w.actions.toggleTableLight('on');
    expect(w.actions.lightOn()).toBe(true);
    expect(w.toasts).toEqual([['success', '已关闭桌台灯光'], ['success', '已开启桌台灯光']]);
  });

  it('sample orders: expansion toggles, ticked amounts, fee-action toast', () => {
    const w = world();
    expect(w.actions.checkedAmount()).toBe(0);
    w.actions.state.checkedOrderIds = ['main', 'extra-1', 'extra-2'];
    expect(w.actions.checkedAmount()).toBe(234);
    w.actions.toggleOrder('extra-1');
    expect(w.actions.state.expandedOrderIds).toEqual(['main', 'extra-2']);
    w.actions.toggleOrder('extra-1');
    expect(w.actions.state.expandedOrderIds).toEqual(['main', 'extra-2', 'extra-1']);
    w.actions.resetOrderState();
    expect(w.actions.state.checkedOrderIds).toEqual(['main']);
    w.actions.feeItemAction('inquiry', { type: 'assistant', tag: '助', name: '助教 A', desc: '', time: '', amount: '' });
    expect(w.toasts).toEqual([['success', '已选择助教 A的询问操作']]);
  });

  it('the operation dialog opens only with a selection', () => {
    const w = world({ selected: null });
    w.actions.openTableAction('merge');
    expect(w.actions.state.operationDialogOpen).toBe(false);
    w.select(w.floor[0]);
    w.actions.openTableAction('merge');
    expect(w.actions.state).toMatchObject({ operationDialogOpen: true, operationMode: 'merge' });
  });
});

describe('settledTableIdOf', () => {
  it.each([
    [{ table_id: 3 }, '3'],
    [{ data: { table_id: '4' } }, '4'],
    [{ data: { table_id: null }, table_id: 5 }, '7'],
    [{ table_id: null }, '7'],
    [null, '7'],
    ['text', '7'],
  ])('%j gives %s', (answer, id) => expect(settledTableIdOf(answer, '7')).toBe(id));
});
