// Table actions of the stand-in: "/table/open", "/table/close", "/billing/stop", "/billing/pause",
// "/billing/resume" and "/order/settle". They change the `tables` records of tables.mjs in place,
// so "/table/info" answers what they did. Requests need a login (`api.sessionOf`, from auth.mjs).
//
// What each does (times are the tables area's "now", `tablesNow` or the real clock):
//   open   {id, minutes?}  a free table (status 1) becomes running (2) with a new order and a
//                          running billing from now; `minutes` gives the billing a stop_time
//                          that many minutes later. Anything else: "桌台已开台" / "桌台不存在".
//   close  {id}            an open table (2, 3, 4) becomes free; its order and billing leave the
//                          table and wait in `closedOrders` for "/billing/stop".
//   stop   {id, order_id}  ends that billing of that order (on a table or a closed order).
//   pause / resume {order_id}  the table's first billing goes to status 2 / back to 1; resuming
//                          adds the paused seconds to stop_seconds.
//   settle {id}            the open order with that id is settled: its table becomes free; the
//                          answer is {table_id, order_id}. A settled order is kept in
//                          `settledOrders`; settling it again gives "订单已结算".
// Area state of its own (rebuilt at every reset):
//   tablePrice       fen per hour of new billings (default 3800)
//   closedOrders     [{order_id, table_id, billing}]
//   settledOrders    [{order_id, table_id, billing}]
//   answerAfterApply {"/order/settle": {status, body?}, ...}: the action is carried out, then
//                    answered this way (for example 502: the back end acted, the answer is lost)
import { findTable, formatDateTime, nowOf } from './tables.mjs';

const OPEN = [2, 3, 4];
const hasOrder = (t) => t.order_id !== undefined && t.order_id !== null && !['', '0'].includes(String(t.order_id).trim());

function nextId(state, key, start) {
  let max = start;
  for (const t of state.tables || []) {
    if (key === 'order' && Number.isFinite(Number(t.order_id))) max = Math.max(max, Number(t.order_id));
    if (key === 'billing') for (const b of t.billings || []) if (Number.isFinite(Number(b.id))) max = Math.max(max, Number(b.id));
  }
  for (const o of [...(state.closedOrders || []), ...(state.settledOrders || [])]) {
    if (key === 'order') max = Math.max(max, Number(o.order_id) || 0);
    if (key === 'billing' && o.billing) max = Math.max(max, Number(o.billing.id) || 0);
  }
  return max + 1;
}

function endBilling(billing, now) {
  if (!billing) return;
  if (Number(billing.status) === 2 && billing.paused_at) {
    billing.stop_seconds = Number(billing.stop_seconds || 0) + Math.floor((now - billing.paused_at) / 1000);
  }
  delete billing.paused_at;
  billing.end_time = formatDateTime(now);
}

function clearOrder(table) {
  Object.assign(table, { status: 1, order_id: 0, billing_id: null, billing: null, billings: [], open_time: '' });
}

function tableOfOrder(state, orderId) {
  return (state.tables || []).find((t) => hasOrder(t) && String(t.order_id) === String(orderId));
}

export function register(api) {
  api.onReset((state) => {
    Object.assign(state, { closedOrders: [], settledOrders: [], answerAfterApply: {} });
  });

  const signedIn = (token) => typeof api.sessionOf !== 'function' || api.sessionOf(token) !== null;
  const action = (path, handler) =>
    api.route('POST', path, (ctx) => {
      if (!signedIn(ctx.token)) return api.expired();
      const body = ctx.body && typeof ctx.body === 'object' ? ctx.body : {};
      const out = handler({ ...ctx, body, now: nowOf(ctx.state) });
      const after = ctx.state.answerAfterApply?.[path];
      if (after && out.code === 1) return { status: after.status ?? 200, body: after.body ?? { code: 500, msg: 'answer lost', data: null } };
      return out;
    });

  action('/table/open', ({ body, state, now }) => {
    const table = findTable(state, body.id);
    if (!table) return api.fail('桌台不存在');
    if (Number(table.status) !== 1 || hasOrder(table)) return api.fail('桌台已开台');
    if (body.minutes !== undefined && !(typeof body.minutes === 'number' && body.minutes > 0)) return api.fail('定时时长无效');
    const billing = {
      id: nextId(state, 'billing', 7000),
      status: 1,
      amount: 0,
      start_time: formatDateTime(now),
      stop_time: body.minutes !== undefined ? formatDateTime(now + Math.round(body.minutes * 60000)) : null,
      end_time: null,
      duration: 0,
      stop_seconds: 0,
      price_per_hour: typeof state.tablePrice === 'number' ? state.tablePrice : 3800,
    };
    Object.assign(table, {
      status: 2,
      order_id: nextId(state, 'order', 8000),
      billing_id: billing.id,
      billing: { id: billing.id, status: 1 },
      billings: [billing],
      open_time: billing.start_time,
    });
    return api.ok(null);
  });

  action('/table/close', ({ body, state, now }) => {
    const table = findTable(state, body.id);
    if (!table) return api.fail('桌台不存在');
    if (!OPEN.includes(Number(table.status))) return api.fail('桌台未开台');
    if (hasOrder(table)) {
      const billing = (table.billings || [])[0] ?? null;
      state.closedOrders.push({ order_id: table.order_id, table_id: table.id, billing });
    }
    clearOrder(table);
    return api.ok(null);
  });

  action('/billing/stop', ({ body, state, now }) => {
    const onTable = tableOfOrder(state, body.order_id);
    const billing = onTable
      ? (onTable.billings || []).find((b) => String(b.id) === String(body.id))
      : state.closedOrders.find((o) => String(o.order_id) === String(body.order_id) && o.billing && String(o.billing.id) === String(body.id))?.billing;
    if (!billing) return api.fail('计费记录不存在');
    if (billing.end_time) return api.fail('计费已结束');
    endBilling(billing, now);
    return api.ok(null);
  });

  const toggle = (to) => ({ body, state, now }) => {
    const table = tableOfOrder(state, body.order_id);
    const billing = table && (table.billings || [])[0];
    if (!billing) return api.fail('计费记录不存在');
    if (Number(billing.status) === to) return api.fail(to === 2 ? '计费已暂停' : '计费进行中');
    if (to === 2) billing.paused_at = now;
    else {
      billing.stop_seconds = Number(billing.stop_seconds || 0) + Math.floor((now - (billing.paused_at ?? now)) / 1000);
      delete billing.paused_at;
    }
    billing.status = to;
    table.billing = { id: billing.id, status: to };
    return api.ok(null);
  };
  action('/billing/pause', toggle(2));
  action('/billing/resume', toggle(1));

  action('/order/settle', ({ body, state, now }) => {
    if (state.settledOrders.some((o) => String(o.order_id) === String(body.id))) return api.fail('订单已结算');
    const table = tableOfOrder(state, body.id);
    if (!table) return api.fail('订单不存在');
    const tableId = table.id;
    const billing = (table.billings || [])[0] ?? null;
    endBilling(billing, now);
    state.settledOrders.push({ order_id: table.order_id, table_id: tableId, billing });
    clearOrder(table);
    return api.ok({ table_id: tableId, order_id: body.id });
  });
}
