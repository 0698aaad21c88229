// Table types, tables and billings of the stand-in: "/table/type/list", "/table/list",
// "/table/info" and "/billing/info". Requests need a login (`api.sessionOf`, from auth.mjs).
//
// Area state (set through POST /__control/state; rebuilt at every reset). Records are kept in
// the back end's own shape and answered as stored (copies), so tests may put any field in them:
//   tableTypes  [{id, code, name, sort, stadium_id?}]
//               a type without stadium_id belongs to every venue; the list is filtered by the
//               query's stadium_id (compared as text) and answered in stored order
//   tables      [{id, number, name, status, type_code, sort, order_id, billing_id,
//                 billing: {id, status}, billings: [billing], open_time, start_time,
//                 clean_status, clean_switch, dimmer_id, dimmer_channel, dimmer_status}]
//               status: 1 free, 2 running, 3 member, 4 time almost up, 5 maintenance, 6 disabled
//               billing: {id, status (1 running, 2 paused), amount (fen), start_time, stop_time,
//                 end_time, duration, stop_seconds, price_per_hour?}
//               A billing with `price_per_hour` (fen) is answered with `amount` and `duration`
//               worked out from its running time at the moment of the answer (minus
//               stop_seconds); one without it is answered with its stored amount.
//   tablesNow   optional epoch ms used as "now" for those amounts and by the table actions
//               (default: the real clock); given to a reset, the demo floor is built at it too,
//               so its billings stay at the minutes they start with
// "/table/list" answers the tables whose type_code equals the query's type_code (as text);
// "/table/info" answers {code: 1, data: record} for the table whose id equals the query's id
// (as text); "/billing/info" answers the billing whose id equals the query's id (as text).
// Times are local "YYYY-MM-DD HH:MM:SS" text.
//
// Helpers for other route files that change the same state (table actions): findTable,
// findBilling, formatDateTime, nowOf.

const pad = (n) => String(n).padStart(2, '0');

/** Local "YYYY-MM-DD HH:MM:SS" of epoch ms. */
export function formatDateTime(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function parseDateTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(String(text ?? ''));
  if (!m) return undefined;
  return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
}

export function nowOf(state) {
  return typeof state.tablesNow === 'number' ? state.tablesNow : Date.now();
}

export function findTable(state, id) {
  return (state.tables || []).find((t) => String(t.id) === String(id));
}

export function findBilling(state, id) {
  for (const t of state.tables || []) {
    for (const b of t.billings || []) if (String(b.id) === String(id)) return { table: t, billing: b };
  }
  return undefined;
}

/** A billing as answered: live amount and duration when it carries an hourly price. */
function billingOut(billing, now) {
  const out = { ...billing };
  if (typeof billing.price_per_hour === 'number') {
    const start = parseDateTime(billing.start_time);
    if (start !== undefined) {
      const end = Number(billing.status) === 1 ? now : (parseDateTime(billing.end_time) ?? now);
      const seconds = Math.max(0, Math.floor((end - start) / 1000) - Number(billing.stop_seconds || 0));
      out.duration = seconds;
      out.amount = Math.round((billing.price_per_hour * seconds) / 3600);
    }
  }
  return out;
}

function tableOut(table, now) {
  const out = { ...table };
  if (Array.isArray(table.billings)) out.billings = table.billings.map((b) => billingOut(b, now));
  return out;
}

/** The demo venue: four types, twenty tables in every state. */
export function demoFloor(now = Date.now(), stadiumId = 101) {
  const tableTypes = [
    { id: 11, code: 'zs', name: '中式八球', sort: 1, stadium_id: stadiumId },
    { id: 12, code: 'snk', name: '斯诺克', sort: 2, stadium_id: stadiumId },
    { id: 13, code: 'mj', name: '美式九球', sort: 3, stadium_id: stadiumId },
    { id: 14, code: 'qp', name: '棋牌包间', sort: 4, stadium_id: stadiumId },
  ];
  const prices = { zs: 3800, snk: 5800, mj: 4800, qp: 6800 };
  const tables = [];
  let nextBilling = 5001;
  let nextOrder = 9001;
  const add = (id, type, number, status, opts = {}) => {
    const t = { id, number, name: `${number}号台`, status, type_code: type, sort: number, clean_status: 0, clean_switch: 0, dimmer_id: 300 + id, dimmer_channel: (id % 8) + 1, dimmer_status: status === 2 ? 1 : 0 };
    if (opts.minutesAgo !== undefined) {
      const start = now - opts.minutesAgo * 60000 - (id * 7919) % 60000;
      const billing = {
        id: nextBilling++,
        status: opts.paused ? 2 : 1,
        amount: 0,
        start_time: formatDateTime(start),
        stop_time: opts.timedMinutes ? formatDateTime(start + opts.timedMinutes * 60000) : null,
        end_time: null,
        duration: 0,
        stop_seconds: opts.paused ? 300 : 0,
        price_per_hour: prices[type],
      };
      Object.assign(t, {
        order_id: nextOrder++,
        billing_id: billing.id,
        billing: { id: billing.id, status: billing.status },
        billings: [billing],
        open_time: billing.start_time,
      });
    } else {
      Object.assign(t, { order_id: 0, billing_id: null, billing: null, billings: [], open_time: '' });
    }
    tables.push(t);
  };
  add(1, 'zs', 1, 2, { minutesAgo: 75 });
  add(2, 'zs', 2, 2, { minutesAgo: 12 });
  add(3, 'zs', 3, 1);
  add(4, 'zs', 4, 2, { minutesAgo: 40, paused: true });
  add(5, 'zs', 5, 1);
  add(6, 'zs', 6, 4, { minutesAgo: 55, timedMinutes: 60 });
  add(7, 'zs', 7, 5);
  add(8, 'zs', 8, 1);
  add(9, 'snk', 1, 2, { minutesAgo: 130 });
  add(10, 'snk', 2, 2, { minutesAgo: 20, timedMinutes: 90 });
  add(11, 'snk', 3, 1);
  add(12, 'snk', 4, 6);
  add(13, 'mj', 1, 3, { minutesAgo: 33 });
  add(14, 'mj', 2, 2, { minutesAgo: 5 });
  add(15, 'mj', 3, 1);
  add(16, 'mj', 4, 1);
  add(17, 'qp', 'A01', 2, { minutesAgo: 180 });
  add(18, 'qp', 'A02', 1);
  add(19, 'qp', 'A03', 3, { minutesAgo: 61 });
  add(20, 'qp', 'A05', 1);
  return { tableTypes, tables };
}

export function register(api) {
  api.onReset((state) => {
    if (api.demo) Object.assign(state, demoFloor(nowOf(state)));
    else Object.assign(state, { tableTypes: [], tables: [] });
  });

  // A login is required when the auth area is there to say who is signed in.
  const signedIn = (token) => typeof api.sessionOf !== 'function' || api.sessionOf(token) !== null;
  const guard = (handler) => (ctx) => (signedIn(ctx.token) ? handler(ctx) : api.expired());

  api.route('GET', '/table/type/list', guard(({ query, state }) => {
    const venue = String(query.stadium_id ?? '');
    const types = (state.tableTypes || []).filter(
      (t) => t.stadium_id === undefined || t.stadium_id === null || String(t.stadium_id) === venue,
    );
    return api.ok(types.map((t) => ({ ...t })));
  }));

  api.route('GET', '/table/list', guard(({ query, state }) => {
    const now = nowOf(state);
    const code = String(query.type_code ?? '');
    return api.ok((state.tables || []).filter((t) => String(t.type_code) === code).map((t) => tableOut(t, now)));
  }));

  api.route('GET', '/table/info', guard(({ query, state }) => {
    const table = findTable(state, query.id);
    if (!table) return api.fail('桌台不存在');
    return api.ok(tableOut(table, nowOf(state)));
  }));

  api.route('GET', '/billing/info', guard(({ query, state }) => {
    const found = findBilling(state, query.id);
    if (!found) return api.fail('计费记录不存在');
    return api.ok(billingOut(found.billing, nowOf(state)));
  }));
}
