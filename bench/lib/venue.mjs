// The benchmarks' venue on the stand-in: 300 tables in 6 types, 200 of them running, opening
// times spread deterministically over the last three hours before `t0`.
import { formatDateTime } from '../../tests/backend/routes/tables.mjs';

export const TYPES = 6;
export const PER_TYPE = 50;
export const RUNNING = 200;

export function venue(t0, running = RUNNING) {
  let seed = 20250301;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const tableTypes = Array.from({ length: TYPES }, (_, i) => ({ id: i + 1, code: `t${i + 1}`, name: `类型${i + 1}`, sort: i, stadium_id: 101 }));
  const tables = [];
  let runningLeft = running;
  for (let i = 0; i < TYPES * PER_TYPE; i++) {
    const id = i + 1;
    const type = `t${(i % TYPES) + 1}`;
    const t = { id, number: Math.floor(i / TYPES) + 1, status: 1, type_code: type, sort: id, order_id: 0, billings: [] };
    // every third table idle, the rest running until `running` are placed
    if (i % 3 !== 2 && runningLeft > 0) {
      runningLeft--;
      const start = t0 - Math.floor((60 + random() * 180 * 60) * 1000);
      Object.assign(t, {
        status: 2,
        order_id: 10_000 + id,
        billing_id: 20_000 + id,
        open_time: formatDateTime(start),
        billings: [{ id: 20_000 + id, status: 1, amount: 0, start_time: formatDateTime(start), stop_time: null, end_time: null, duration: 0, stop_seconds: 0, price_per_hour: 3800 }],
      });
    }
    tables.push(t);
  }
  return { tableTypes, tables };
}

/** What a signed-in page keeps in local storage (the keys the login writes). */
export const SESSION_TOKEN = 'tok-bench';
export function sessionStorageItems(token = SESSION_TOKEN) {
  return {
    access_token: token,
    auth_user: JSON.stringify({ id: '1', username: 'demo', nickname: '演示', role: 'admin', permissions: ['overview:read'] }),
    admin_profile: JSON.stringify({ admin: { id: 1, account: 'demo', name: '演示', root: 1 }, permissions: [{ url: 'overview:read' }] }),
    stadium_id: '101',
  };
}
