// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain ESM module without types
import { startBackend } from './server.mjs';

let backend: { url: string; api: { state: Record<string, any> }; close(): Promise<void> };
const NOW = new Date(2026, 0, 5, 9, 0, 0).getTime();

beforeAll(async () => {
  backend = await startBackend({ port: 0 });
});
afterAll(async () => backend.close());
beforeEach(async () => {
  await fetch(`${backend.url}/__control/reset`, { method: 'POST' });
  Object.assign(backend.api.state, {
    sessions: { tok: { account: 'demo', stadiumId: '101' } },
    tablesNow: NOW,
    tables: [
      { id: 1, number: 1, status: 1, type_code: 'zs', order_id: 0, billings: [] },
      { id: 2, number: 2, status: 2, type_code: 'zs', order_id: 501, billing_id: 601, billing: { id: 601, status: 1 }, billings: [{ id: 601, status: 1, start_time: '2026-01-05 08:00:00', stop_seconds: 0 }] },
    ],
  });
});

async function post(path: string, body: unknown, token = 'tok') {
  const res = await fetch(`${backend.url}/api${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json', token }, body: JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}
const table = (id: number) => backend.api.state.tables.find((t: { id: number }) => t.id === id);

describe('stand-in table actions', () => {
  it.each([
    { name: 'open a free table', path: '/table/open', body: { id: '1' }, code: 1 },
    { name: 'open a running table', path: '/table/open', body: { id: '2' }, code: 0, msg: '桌台已开台' },
    { name: 'open an unknown table', path: '/table/open', body: { id: '9' }, code: 0, msg: '桌台不存在' },
    { name: 'open with bad minutes', path: '/table/open', body: { id: '1', minutes: '5' }, code: 0, msg: '定时时长无效' },
    { name: 'close a free table', path: '/table/close', body: { id: '1' }, code: 0, msg: '桌台未开台' },
    { name: 'pause an unknown order', path: '/billing/pause', body: { order_id: '9' }, code: 0, msg: '计费记录不存在' },
    { name: 'resume a running billing', path: '/billing/resume', body: { order_id: '501' }, code: 0, msg: '计费进行中' },
    { name: 'settle an unknown order', path: '/order/settle', body: { id: '9' }, code: 0, msg: '订单不存在' },
  ])('$name', async ({ path, body, code, msg }) => {
    const res = await post(path, body);
    expect(res.body.code).toBe(code);
    if (msg) expect(res.body.msg).toBe(msg);
  });

  it('needs a login', async () => {
    expect((await post('/table/open', { id: '1' }, 'nobody')).body.code).toBe(401);
    expect(table(1).status).toBe(1);
  });

  it('a timed opening starts an order and a billing that ends after the minutes', async () => {
    await post('/table/open', { id: '1', minutes: 1.5 });
    const t = table(1);
    expect(t).toMatchObject({ status: 2, order_id: 8001, billing_id: 7001, billing: { id: 7001, status: 1 }, open_time: '2026-01-05 09:00:00' });
    expect(t.billings[0]).toMatchObject({ status: 1, start_time: '2026-01-05 09:00:00', stop_time: '2026-01-05 09:01:30' });
  });

  it('pause then resume counts the paused seconds; a second pause is refused', async () => {
    await post('/billing/pause', { order_id: '501' });
    expect((await post('/billing/pause', { order_id: '501' })).body.msg).toBe('计费已暂停');
    expect(table(2).billing.status).toBe(2);
    backend.api.state.tablesNow = NOW + 90_000;
    await post('/billing/resume', { order_id: '501' });
    expect(table(2).billings[0]).toMatchObject({ status: 1, stop_seconds: 90 });
  });

  it('close frees the table; its billing is then stopped once', async () => {
    await post('/table/close', { id: '2' });
    expect(table(2)).toMatchObject({ status: 1, order_id: 0, billings: [] });
    expect((await post('/billing/stop', { id: '601', order_id: '501' })).body.code).toBe(1);
    expect((await post('/billing/stop', { id: '601', order_id: '501' })).body.msg).toBe('计费已结束');
    expect((await post('/billing/stop', { id: '601', order_id: '777' })).body.msg).toBe('计费记录不存在');
  });

  it('settle frees the table, names it, and refuses a second settlement', async () => {
    expect((await post('/order/settle', { id: '501' })).body).toMatchObject({ code: 1, data: { table_id: 2, order_id: '501' } });
    expect(table(2)).toMatchObject({ status: 1, order_id: 0 });
    expect((await post('/order/settle', { id: '501' })).body.msg).toBe('订单已结算');
  });

  it('answerAfterApply: the action is carried out and the answer replaced', async () => {
    backend.api.state.answerAfterApply = { '/order/settle': { status: 502 } };
    expect((await post('/order/settle', { id: '501' })).status).toBe(502);
    expect(backend.api.state.settledOrders).toHaveLength(1);
    expect(table(2).status).toBe(1);
  });
});

describe('a held call', () => {
  const control = (path: string, body: unknown) =>
    fetch(`${backend.url}/__control${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
  const tick = () => new Promise((r) => setImmediate(r));

  it('is carried out only once released, and a reset drops it unanswered instead', async () => {
    await control('/script', { method: 'POST', path: '/billing/pause', hold: true });
    let answered = false;
    const pause = post('/billing/pause', { order_id: '501' }).then((a) => ((answered = true), a));
    while ((await (await fetch(`${backend.url}/__control/requests?path=/billing/pause`)).json()).length === 0) await tick();
    expect(answered).toBe(false);
    expect(table(2).billings[0].status).toBe(1);
    expect(await control('/release', { path: '/table/open' })).toEqual({ released: 0 });
    expect(await control('/release', { path: '/billing/pause' })).toEqual({ released: 1 });
    expect((await pause).body.code).toBe(1);
    expect(table(2).billings[0].status).toBe(2);

    await control('/script', { method: 'POST', path: '/order/settle', hold: true });
    const settle = post('/order/settle', { id: '501' }).then(
      () => 'answered',
      () => 'dropped',
    );
    while ((await (await fetch(`${backend.url}/__control/requests?path=/order/settle`)).json()).length === 0) await tick();
    await fetch(`${backend.url}/__control/reset`, { method: 'POST' });
    expect(await settle).toBe('dropped');
  });
});
