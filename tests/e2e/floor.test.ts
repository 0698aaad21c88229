// The table floor in chromium against the stand-in back end, on a controlled page clock.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { floorLayoutFaults } from './lib/layout';
import { seedSessionOnce } from './lib/page';
import { until } from './lib/until';
// @ts-expect-error plain ESM module without types
import { formatDateTime } from '../backend/routes/tables.mjs';

let world: World;
const contexts: BrowserContext[] = [];

// A whole second, so the page clock and the back end's second-precision texts agree.
const T0 = Math.floor(Date.now() / 1000) * 1000;
const ago = (ms: number) => formatDateTime(T0 - ms);
const TOKEN = 'tok-floor';

const types = [
  { id: 1, code: 'zs', name: '中式八球', sort: 2, stadium_id: 101 },
  { id: 2, code: 'snk', name: '斯诺克', sort: 1, stadium_id: 101 },
  { id: 3, code: 'other', name: '别店', sort: 0, stadium_id: 999 },
];

const billing = (id: number, startedMsAgo: number, extra: Record<string, unknown> = {}) => ({
  id,
  status: 1,
  amount: 0,
  start_time: ago(startedMsAgo),
  stop_time: null,
  end_time: null,
  duration: Math.floor(startedMsAgo / 1000),
  stop_seconds: 0,
  ...extra,
});

function floorTables() {
  return [
    // running for 1 h 2 min 3 s, 10 + 20 fen (0.1 + 0.2 yuan would not print 0.30)
    { id: 11, number: 1, status: 2, type_code: 'zs', sort: 1, order_id: 501, billing_id: 701, open_time: ago(3723_000), billings: [billing(701, 3723_000, { amount: 10 }), { id: 702, status: 2, amount: 20 }] },
    // running for 59 s: re-read when it reaches a minute
    { id: 12, number: 2, status: 2, type_code: 'zs', sort: 2, order_id: 502, billing_id: 703, billings: [billing(703, 59_000, { amount: 150 })] },
    // paused
    { id: 13, number: 3, status: 2, type_code: 'zs', sort: 3, order_id: 503, billing: { id: 704, status: 2 }, billings: [billing(704, 600_000, { status: 2, amount: 1250, stop_seconds: 120 })] },
    // timed: 30 minutes left
    { id: 14, number: 4, status: 2, type_code: 'zs', sort: 4, order_id: 504, billings: [billing(705, 1_800_000, { amount: 1900, stop_time: formatDateTime(T0 + 1_800_000) })] },
    { id: 15, number: 5, status: 1, type_code: 'zs', sort: 5, order_id: 0, billings: [] },
    { id: 16, number: 6, status: 5, type_code: 'zs', sort: 6 },
    // snooker: a member table and an idle table numbered like one of 中式八球
    { id: 21, number: 7, status: 3, type_code: 'snk', sort: 1, order_id: 601, billings: [billing(801, 120_000, { amount: 800 })] },
    { id: 22, number: 1, status: 1, type_code: 'snk', sort: 2 },
  ];
}

interface Open {
  theme?: 'light';
  stadiumId?: string | null;
  sockets?: boolean;
  tables?: unknown[];
  /** Scripted answers of the stand-in from the page's first request on. */
  script?: Record<string, unknown>;
}

async function openFloor(opts: Open = {}): Promise<Page> {
  await world.control.reset();
  await world.control.setState({
    sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } },
    tableTypes: types,
    tables: opts.tables ?? floorTables(),
  });
  // Without sockets no "PONG" or "welcome" moves the server clock off the page clock.
  await world.control.refuseSockets(!opts.sockets);
  if (opts.script) await world.control.script(opts.script);
  const context = await world.browser.newContext({
    viewport: { width: 1400, height: 900 },
    locale: 'zh-CN',
    timezoneId: Intl.DateTimeFormat().resolvedOptions().timeZone,
  });
  contexts.push(context);
  const page = await context.newPage();
  const stadiumId = opts.stadiumId === undefined ? '101' : opts.stadiumId;
  await seedSessionOnce(page, {
    token: TOKEN,
    user: { id: '1', username: 'demo', nickname: '演示管理员', role: 'admin', permissions: ['overview:read'] },
    profile: { admin: { id: 1, account: 'demo', name: '演示管理员', root: 1 }, permissions: [{ url: 'overview:read' }] },
    stadiumId,
    theme: opts.theme,
  });
  // The page's clock stands at T0 and moves only when a test runs it.
  await page.clock.install({ time: T0 - 1000 });
  await page.clock.pauseAt(T0);
  await page.goto(world.pageUrl + '/overview');
  return page;
}

const tile = (page: Page, id: number) => page.locator(`.table-tile[data-table-id="${id}"]`);
const tileText = (page: Page, id: number, part: string) => tile(page, id).locator(part).textContent().then((t) => (t ?? '').trim());
const classesOf = (page: Page, id: number) =>
  tile(page, id).getAttribute('class').then((c) => (c ?? '').split(/\s+/).filter((x) => x.startsWith('is-')).sort());

beforeAll(async () => {
  world = await startWorld();
});

afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await world?.close();
});

describe('table floor', () => {
  it('loads the venue types and tables once and shows tile states, amounts and clocks', async () => {
    const page = await openFloor();
    await tile(page, 22).waitFor();
    const tabs = await page.locator('.table-tabs .table-tab').allTextContents();
    expect(tabs.map((t) => t.trim())).toEqual(['全部(6/8)', '斯诺克(1/2)', '中式八球(5/6)']);

    const expected: Array<[number, string[], string, string]> = [
      [11, ['is-active'], '¥0.30', '01:02:03'],
      [12, ['is-active'], '¥1.50', '00:00:59'],
      [13, ['is-active', 'is-paused'], '¥12.50', '00:10:00'],
      [14, ['is-active'], '¥19.00', '剩 00:30:00'],
      [15, ['is-idle'], '', ''],
      [16, ['is-unavailable'], '', ''],
      [21, ['is-member'], '¥8.00', ''],
      [22, ['is-idle'], '', ''],
    ];
    for (const [id, classes, amount, clock] of expected) {
      expect(await classesOf(page, id), `tile ${id}`).toEqual(classes);
      const amountCount = await tile(page, id).locator('.table-amount').count();
      expect(amountCount ? await tileText(page, id, '.table-amount') : '', `amount ${id}`).toBe(amount);
      const clockCount = await tile(page, id).locator('.fotercar').count();
      expect(clockCount ? await tileText(page, id, '.fotercar') : '', `clock ${id}`).toBe(clock);
    }
    expect(await tile(page, 13).locator('.billing-times').innerText()).toContain('暂停时长: 2分钟');
    // the dark theme's paused colour
    expect(await tile(page, 13).evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(107, 114, 128)');

    const typeReq = await world.control.requests('/table/type/list');
    expect(typeReq.map((r) => r.query)).toEqual([{ stadium_id: '101' }]);
    expect(typeReq[0].headers.token).toBe(TOKEN);
    const lists = await world.control.requests('/table/list');
    expect(lists.map((r) => r.query.type_code).sort()).toEqual(['snk', 'zs']);

    // a type tab whose list is stored sends nothing
    await page.locator('.table-tab', { hasText: '斯诺克' }).click();
    expect(await page.locator('.table-tile').count()).toBe(2);
    await page.locator('.table-tab', { hasText: '全部' }).click();
    expect(await world.control.requests('/table/list')).toHaveLength(2);
  });

  it.each([
    ['dark', undefined, { 11: 'rgb(7, 152, 157)', 13: 'rgb(107, 114, 128)', 15: 'rgb(42, 45, 57)', 21: 'rgba(255, 25, 87, 0.63)' }],
    ['light', 'light', { 11: 'rgb(11, 154, 160)', 13: 'rgb(11, 154, 160)', 15: 'rgba(255, 25, 87, 0.63)', 21: 'rgb(223, 98, 145)' }],
  ] as const)('%s theme tile colours (a paused tile greys only in the dark)', async (_n, theme, colours) => {
    const page = await openFloor({ theme });
    await tile(page, 22).waitFor();
    for (const [id, colour] of Object.entries(colours)) {
      expect(await tile(page, Number(id)).evaluate((el) => getComputedStyle(el).backgroundColor), `tile ${id}`).toBe(colour);
    }
  });

  it('a floor whose table lists answer 500 for its first 15 s fills by itself once the back end answers', async () => {
    const failing = { method: 'GET', path: '/table/list', status: 500, body: { code: 500, msg: '服务器错误', data: null }, times: 0 };
    const page = await openFloor({ script: failing });
    const tabs = async () => (await page.locator('.table-tabs .table-tab').allTextContents()).map((t) => t.trim());
    await until(tabs, (t) => t.length === 3, 'the type tabs');
    // 15 s of the page's clock: the first loads, their resends and the floor's own reads all fail
    for (let s = 0; s < 15; s++) {
      await page.clock.runFor(1000);
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    const failed = (await world.control.requests('/table/list')).length;
    expect(await tabs()).toEqual(['全部(0/0)', '斯诺克(0/0)', '中式八球(0/0)']);
    // the back end answers again; nobody taps a tab, and the socket stays refused
    await world.control.unscript();
    await until(tabs, (t) => t[0] === '全部(6/8)', 'the floor to fill by itself', () => page.clock.runFor(1000));
    expect(await tabs()).toEqual(['全部(6/8)', '斯诺克(1/2)', '中式八球(5/6)']);
    expect(await classesOf(page, 11)).toEqual(['is-active']);
    // while the back end failed, the floor kept asking beyond each load's own four tries
    expect(failed).toBeGreaterThan(2 * 4);
  });

  it('selects by id: one of two tables numbered 1 is marked', async () => {
    const page = await openFloor();
    await tile(page, 22).click();
    expect(await page.locator('.table-tile.is-selected').evaluateAll((els) => els.map((e) => e.getAttribute('data-table-id')))).toEqual(['22']);
  });

  it('ticks every second: elapsed times run, the countdown falls, a paused table stands still', async () => {
    const page = await openFloor();
    await tile(page, 11).waitFor();
    await page.clock.runFor(3000);
    await expect.poll(() => tileText(page, 11, '.fotercar')).toBe('01:02:06');
    expect(await tileText(page, 14, '.fotercar')).toBe('剩 00:29:57');
    expect(await tileText(page, 13, '.fotercar')).toBe('00:10:00');
  });

  it('re-reads a running billing when it passes a minute, and no billing on the first tick after loading', async () => {
    const page = await openFloor();
    await tile(page, 12).waitFor();
    await page.clock.runFor(1000); // first tick after loading: table 12 is at 60 s now
    await expect.poll(async () => (await world.control.requests('/billing/info')).map((r) => r.query.id)).toEqual(['703']);

    const state = await world.control.state();
    state.tables.find((t: any) => t.id === 12).billings[0].amount = 263;
    await world.control.setState({ tables: state.tables });
    await page.clock.runFor(60_000); // the next whole minute of table 12 (120 s)
    await expect.poll(() => tileText(page, 12, '.table-amount')).toBe('¥2.63');
    const ids = (await world.control.requests('/billing/info')).map((r) => r.query.id);
    // 11 passes 63 min, 14 passes 31 min, 21 is a member table and 13 is paused: not re-read
    expect(ids.filter((id) => id === '703')).toHaveLength(2);
    expect(ids.sort()).toEqual(['701', '703', '703', '705']);
  });

  it('refreshes one table on a push that names it, and ignores other pushes', async () => {
    const page = await openFloor({ sockets: true });
    await tile(page, 15).waitFor();
    await expect.poll(async () => (await world.control.sockets()).length, { timeout: 15_000 }).toBeGreaterThan(0);

    const state = await world.control.state();
    Object.assign(state.tables.find((t: any) => t.id === 15), {
      status: 2,
      order_id: 505,
      billing_id: 706,
      billings: [billing(706, 5_000, { amount: 399 })],
    });
    await world.control.setState({ tables: state.tables });
    await world.control.push({ type: 'order_paid', data: { table_id: 15 } });
    await world.control.push({ type: 'table', data: [{ table_id: 15 }] });
    await world.control.push({ type: 'TABLE_STATUS', data: { table_id: 99 } });
    await world.control.push({ type: 'TABLE_STATUS', data: { table_id: 15 } });
    await expect.poll(() => classesOf(page, 15)).toEqual(['is-active']);
    expect(await tileText(page, 15, '.table-amount')).toBe('¥3.99');
    expect(await tileText(page, 15, '.fotercar')).toBe('00:00:05');
    expect((await world.control.requests('/table/info')).map((r) => r.query.id)).toEqual(['15']);
    expect(await page.locator('.table-tabs .table-tab').first().textContent()).toContain('(7/8)');
  });

  // The floor's first reads leave before the socket is up: it is refused until the back end takes
  // sockets, and the page's clock runs the socket's waits until the dock shows it online.
  const online = (page: Page) => page.locator('.connect-dot').evaluate((el) => el.classList.contains('is-online'));
  const listReads = async () => (await world.control.requests('/table/list')).map((r) => r.query.type_code).sort();
  async function loadedWithoutSocket(): Promise<Page> {
    const page = await openFloor({ sockets: false });
    // the pages of earlier tests hear no push and send no request once their socket is gone
    // (their clocks stand still, so they do not come back)
    await world.control.closeSockets();
    await tile(page, 15).waitFor();
    await until(listReads, (reads) => reads.length === 2, 'the floor\'s reads of both types');
    expect(await classesOf(page, 15)).toEqual(['is-idle']);
    return page;
  }
  async function socketComesUp(page: Page): Promise<void> {
    await world.control.refuseSockets(false);
    await until(() => online(page), (up) => up, 'the socket to open', () => page.clock.runFor(500));
  }
  async function openOnBackEnd(id: number, pushed: boolean): Promise<void> {
    const state = await world.control.state();
    Object.assign(state.tables.find((t: any) => t.id === id), { status: 2, order_id: 505, billing_id: 706, billings: [billing(706, 5_000, { amount: 399 })] });
    await world.control.setState({ tables: state.tables });
    // the push reaches no page: there is no socket
    if (pushed) await world.control.push({ type: 'TABLE_STATUS', data: { table_id: id } });
  }

  it('a floor loaded before the socket first opens catches up when it does', async () => {
    const page = await loadedWithoutSocket();
    await openOnBackEnd(15, true);
    await socketComesUp(page);
    await expect.poll(() => classesOf(page, 15), { timeout: 15_000 }).toEqual(['is-active']);
    expect(await tileText(page, 15, '.table-amount')).toBe('¥3.99');
    // each loaded type read once more, no table one by one
    expect(await listReads()).toEqual(['snk', 'snk', 'zs', 'zs']);
    expect(await world.control.requests('/table/info')).toEqual([]);
  });

  it('catches up after a socket outage: tables opened and closed on the back end meanwhile show as they are', async () => {
    const page = await loadedWithoutSocket();
    await socketComesUp(page);
    // the first open's catch-up
    await until(listReads, (reads) => reads.length === 4, 'the catch-up at the first open');

    await world.control.refuseSockets(true);
    await world.control.closeSockets();
    await expect.poll(() => online(page)).toBe(false);
    // meanwhile on the back end: 15 is opened and 11 closed; their pushes reach nobody
    await openOnBackEnd(15, true);
    const state = await world.control.state();
    Object.assign(state.tables.find((t: any) => t.id === 11), { status: 1, order_id: 0, billing_id: null, billing: null, billings: [], open_time: '' });
    await world.control.setState({ tables: state.tables });
    await world.control.push({ type: 'TABLE_STATUS', data: { table_id: 11 } });
    // the first attempt (after 1.2 s on the page's clock) is refused, then the back end takes
    // sockets again
    await page.clock.runFor(1_200);
    await socketComesUp(page);
    await expect.poll(() => classesOf(page, 15), { timeout: 15_000 }).toEqual(['is-active']);
    expect(await classesOf(page, 11)).toEqual(['is-idle']);
    expect(await tileText(page, 15, '.table-amount')).toBe('¥3.99');
    expect(await page.locator('.table-tabs .table-tab').first().textContent()).toContain('(6/8)');
    // each loaded type read once more, no table one by one
    expect(await listReads()).toEqual(['snk', 'snk', 'snk', 'zs', 'zs', 'zs']);
    expect(await world.control.requests('/table/info')).toEqual([]);
  });

  it('without a venue id shows the message and loads nothing', async () => {
    const page = await openFloor({ stadiumId: null });
    await expect.poll(() => page.locator('.el-message').allTextContents()).toContain('未获取到当前登录店铺，请重新登录后再查看房台');
    expect((await page.locator('.table-tabs .table-tab').allTextContents()).map((t) => t.trim())).toEqual(['全部(0/0)']);
    expect(await page.locator('.table-tile').count()).toBe(0);
    expect(await world.control.requests('/table/type/list')).toEqual([]);
    expect(await world.control.requests('/table/list')).toEqual([]);
  });
});

describe('the floor at the widths of venue screens', () => {
  it.each([
    { width: 1000, minTab: 118 },
    { width: 1100, minTab: 118 },
    { width: 1366, minTab: 130 },
  ])('$width px, both themes: every tile and tab line fits its box or ends in an ellipsis, none reaches the clock', async ({ width, minTab }) => {
    for (const theme of [undefined, 'light'] as const) {
      const page = await openFloor({ theme });
      await page.setViewportSize({ width, height: 800 });
      await tile(page, 22).waitFor();
      expect(await page.evaluate(floorLayoutFaults, minTab), theme ?? 'dark').toEqual([]);
      // the widest label is shown whole: its tab grew to fit it
      const tabs = (await page.locator('.table-tabs .table-tab').allInnerTexts()).map((t) => t.trim());
      expect(tabs).toEqual(['全部(6/8)', '斯诺克(1/2)', '中式八球(5/6)']);
    }
  });
});
