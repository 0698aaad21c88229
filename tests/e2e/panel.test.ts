// The side panel's table actions and the floor dialogs in chromium against the stand-in back end:
// each action's requests as the back end recorded them and the tile it leaves behind.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { until } from './lib/until';
import { storeSession } from './lib/page';
import { panelLayoutFaults } from './lib/layout';
import {
  clicksSeen,
  facesEntered,
  flipEntering,
  flipLeaving,
  panelFaces,
  selectionFrames,
  slowFlips,
  watchClicks,
  watchFaces,
  watchSelectionFrames,
  wholeFace,
} from './lib/flips';
import { holdClock } from './lib/clock';

let world: World;

const TOKEN = 'tok-panel';
const USER = { id: '7', username: 'li', nickname: '小李', role: 'admin', permissions: ['overview:read'] };
const PROFILE = { admin: { id: 7, account: 'li', name: '小李', root: 1 }, permissions: [{ url: 'overview:read' }], stadium: { id: 101 } };

const pad = (n: number) => String(n).padStart(2, '0');
const local = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};

// The stand-in's clock and the page's stand at one whole second of each test, so the tiles'
// clocks read the same however long the test takes.
let frozenAt = 0;

function running(id: number, type: string, orderId: number, billingId: number, minutesAgo: number) {
  const start = local(frozenAt - minutesAgo * 60000);
  const billing = { id: billingId, status: 1, amount: 1250, start_time: start, stop_time: null, end_time: null, duration: 0, stop_seconds: 0 };
  return { id, number: id, name: `${id}号台`, status: 2, type_code: type, sort: id, order_id: orderId, billing_id: billingId, billing: { id: billingId, status: 1 }, billings: [billing], open_time: start };
}
const free = (id: number, type: string) => ({ id, number: id, name: `${id}号台`, status: 1, type_code: type, sort: id, order_id: 0, billing_id: null, billing: null, billings: [], open_time: '' });

async function seed() {
  frozenAt = Math.floor(Date.now() / 1000) * 1000;
  await world.control.reset({ tablesNow: frozenAt });
  await world.control.setState({
    sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } },
    tableTypes: [
      { id: 11, code: 'zs', name: '中式台', sort: 1 },
      { id: 12, code: 'snk', name: '<i>斯诺克</i>', sort: 2 },
    ],
    tables: [free(1, 'zs'), running(2, 'zs', 501, 601, 10), free(3, 'zs'), running(4, 'snk', 502, 602, 30)],
  });
}

async function floorPage(): Promise<Page> {
  const context = await world.newContext();
  const page = await context.newPage();
  await page.addInitScript(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: '101' });
  await page.addInitScript(holdClock, frozenAt);
  await page.goto(world.pageUrl + '/overview');
  await page.locator('.table-tile').first().waitFor();
  return page;
}

const tile = (page: Page, id: number) => page.locator(`.table-tile[data-table-id="${id}"]`);
const tileState = (page: Page, id: number) =>
  tile(page, id).evaluate((el) => ({
    status: [...el.classList].find((c) => /^is-(idle|active|soon|member|unavailable)$/.test(c)),
    paused: el.classList.contains('is-paused'),
    clock: el.querySelector('.fotercar')?.textContent?.trim() ?? '',
  }));
const toast = (page: Page, text: string) => page.locator('.el-message', { hasText: text }).first();
const panelButton = (page: Page, name: string) => page.locator('.venue-panel').getByRole('button', { name, exact: true });
const requests = (path: string) => world.control.requests(path);
const bodies = async (path: string) => (await requests(path)).map((r) => r.body);


/** Counts the requests the page itself hands to the browser, by path. */
async function countSends(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { __sends: string[] };
    w.__sends = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (this: XMLHttpRequest, method: string, url: string | URL, ...rest: unknown[]) {
      (this as unknown as { __target: string }).__target = `${method.toUpperCase()} ${new URL(String(url), location.href).pathname}`;
      return (open as (...a: unknown[]) => void).call(this, method, url, ...rest);
    } as typeof XMLHttpRequest.prototype.open;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
      w.__sends.push((this as unknown as { __target: string }).__target);
      return send.call(this, body);
    };
    const fetchFn = window.fetch;
    window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
      const url = typeof input === 'string' || input instanceof URL ? String(input) : input.url;
      w.__sends.push(`${(init?.method || 'GET').toUpperCase()} ${new URL(url, location.href).pathname}`);
      return fetchFn(input, init);
    };
  });
}
const sends = (page: Page, path: string) =>
  page.evaluate((p) => (window as unknown as { __sends: string[] }).__sends.filter((s) => s === `POST /api${p}`).length, path);

async function openMenuEntry(page: Page, entry: string) {
  await panelButton(page, '更多').click();
  await page.getByRole('menuitem', { name: entry }).click();
}

beforeAll(async () => {
  world = await startWorld();
}, 60_000);
afterAll(async () => {
  await world?.close();
});
beforeEach(seed);

describe('table actions against the back end', { timeout: 120_000 }, () => {
  it('direct opening: one /table/open, a re-read, an active tile with its clock', async () => {
    const page = await floorPage();
    await tile(page, 1).click();
    await panelButton(page, '直接开台').dblclick();
    await toast(page, '开台成功').waitFor();
    expect(await bodies('/table/open')).toEqual([{ id: '1' }]);
    expect((await requests('/table/info')).map((r) => r.query.id)).toEqual(['1']);
    const state = await until(() => tileState(page, 1), (s) => s.status === 'is-active' && s.clock !== '', 'active tile');
    expect(state.clock).toBe('00:00:00');
    await page.locator('.order-face').waitFor();
  });

  it('timed opening of 90 minutes: minutes in the body, the tile counts down', async () => {
    const page = await floorPage();
    await tile(page, 3).click();
    await panelButton(page, '开台并定时').click();
    const dialog = page.getByRole('dialog', { name: '台桌定时' });
    await dialog.waitFor();
    const keypad = dialog.getByRole('group', { name: '数字键盘' });
    await keypad.getByRole('button', { name: '清空' }).click();
    await keypad.getByRole('button', { name: '9', exact: true }).click();
    await keypad.getByRole('button', { name: '0', exact: true }).click();
    expect(await dialog.getByPlaceholder('请输入时长').inputValue()).toBe('90');
    await dialog.getByRole('button', { name: '确认' }).click();
    await toast(page, '开台成功').waitFor();
    await dialog.waitFor({ state: 'hidden' });
    expect(await bodies('/table/open')).toEqual([{ id: '3', minutes: 90 }]);
    const state = await until(() => tileState(page, 3), (s) => s.clock.startsWith('剩'), 'countdown');
    expect(state.clock).toBe('剩 01:30:00');
    // The back end holds the planned end too.
    const table = (await world.control.state()).tables.find((t: { id: number }) => t.id === 3);
    expect(table.billings[0].stop_time).not.toBeNull();
  });

  it('timed opening of a running table warns and sends nothing', async () => {
    const page = await floorPage();
    await tile(page, 2).click();
    await openMenuEntry(page, '定时');
    await page.getByRole('dialog', { name: '台桌定时' }).getByRole('button', { name: '确认' }).click();
    await toast(page, '当前桌台已开始计费，暂不支持修改定时截止时间').waitFor();
    expect(await requests('/table/open')).toEqual([]);
  });

  it('pause then resume: one request each, the tile and the menu follow the back end', async () => {
    const page = await floorPage();
    await tile(page, 2).click();
    await openMenuEntry(page, '暂停计费');
    await toast(page, '计费已暂停').waitFor();
    await until(() => tileState(page, 2), (s) => s.paused, 'paused tile');
    expect(await bodies('/billing/pause')).toEqual([{ order_id: '501' }]);
    await panelButton(page, '更多').click();
    await page.getByRole('menuitem', { name: '继续计费' }).click();
    await toast(page, '计费已恢复').waitFor();
    await until(() => tileState(page, 2), (s) => !s.paused && s.status === 'is-active', 'running tile');
    expect(await bodies('/billing/resume')).toEqual([{ order_id: '501' }]);
    expect(await bodies('/billing/pause')).toHaveLength(1);
  });

  it('closing: /table/close then /billing/stop, the tile turns idle', async () => {
    const page = await floorPage();
    await tile(page, 2).click();
    await panelButton(page, '关台').dblclick();
    await toast(page, '关台成功').waitFor();
    const paths = (await world.control.requests()).map((r: { path: string }) => r.path).filter((p: string) => ['/table/close', '/billing/stop', '/table/info'].includes(p));
    expect(paths).toEqual(['/table/close', '/billing/stop', '/table/info']);
    expect(await bodies('/table/close')).toEqual([{ id: '2' }]);
    expect(await bodies('/billing/stop')).toEqual([{ id: '601', order_id: '501' }]);
    await until(() => tileState(page, 2), (s) => s.status === 'is-idle' && s.clock === '', 'idle tile');
    await page.locator('.open-face').waitFor();
  });

  it('closing whose billing stop fails says so', async () => {
    await world.control.script({ method: 'POST', path: '/billing/stop', body: { code: 0, msg: '计费服务繁忙', data: null } });
    const page = await floorPage();
    await tile(page, 2).click();
    await panelButton(page, '关台').click();
    await toast(page, '已关台，但停止计费失败：计费服务繁忙').waitFor();
    await until(() => tileState(page, 2), (s) => s.status === 'is-idle', 'idle tile after the re-read');
  });

  it('a settlement whose re-read fails is reported as done, with the re-read failure apart', async () => {
    await world.control.script({ method: 'POST', path: '/order/settle', body: { code: 1, msg: 'ok', data: { table_id: 999 } } });
    const page = await floorPage();
    await tile(page, 2).click();
    await panelButton(page, '结账').click();
    await page.locator('.el-message-box').getByRole('button', { name: '确认结账' }).click();
    await toast(page, '结账成功').waitFor();
    await toast(page, '桌台信息刷新失败：桌台不存在').waitFor();
    expect((await requests('/table/info')).map((r) => r.query.id)).toEqual(['999']);
    expect(await page.locator('.el-message--error').count()).toBe(0);
  });

  it.each([
    { name: 'succeeds: the goods picker replaces the tiles', fail: false, tiles: 0 },
    { name: 'fails: the tiles stay', fail: true, tiles: 4 },
  ])('opening with goods $name', async ({ fail, tiles }) => {
    if (fail) await world.control.script({ method: 'POST', path: '/table/open', body: { code: 0, msg: '桌台已被预订', data: null } });
    const page = await floorPage();
    await tile(page, 1).click();
    await panelButton(page, '开台并点商品').click();
    await toast(page, fail ? '桌台已被预订' : '开台成功').waitFor();
    await until(() => page.locator('.table-tile').count(), (n) => n === tiles, `${tiles} tiles`);
    expect(await bodies('/table/open')).toEqual([{ id: '1' }]);
  });

  it('settling: the box shows back-end names as text, cancel sends nothing, confirm settles once', async () => {
    const page = await floorPage();
    await tile(page, 4).click();
    await panelButton(page, '结账').click();
    const box = page.locator('.el-message-box');
    await box.waitFor();
    expect(await box.locator('.el-message-box__message').innerText()).toBe('确认结算<i>斯诺克</i> 4的当前订单吗？');
    expect(await box.locator('.el-message-box__message i').count()).toBe(0);
    await box.getByRole('button', { name: '取消' }).click();
    await box.waitFor({ state: 'hidden' });
    expect(await requests('/order/settle')).toEqual([]);

    await panelButton(page, '结账').click();
    await box.waitFor();
    await box.getByRole('button', { name: '确认结账' }).click();
    await toast(page, '结账成功').waitFor();
    expect(await bodies('/order/settle')).toEqual([{ id: '502' }]);
    await until(() => tileState(page, 4), (s) => s.status === 'is-idle', 'settled tile');
  });

  it('a second "结账" while the check-out runs says there is no order to settle and sends nothing more', async () => {
    await world.control.script({ method: 'POST', path: '/order/settle', hold: true });
    const page = await floorPage();
    await tile(page, 2).click();
    await panelButton(page, '结账').click();
    const box = page.locator('.el-message-box');
    await box.getByRole('button', { name: '确认结账' }).click();
    await box.waitFor({ state: 'hidden' });
    await until(() => requests('/order/settle'), (r) => r.length === 1, 'the held check-out');
    await panelButton(page, '结账').click();
    await toast(page, '当前桌台没有可结账的订单').waitFor();
    expect(await box.isVisible()).toBe(false);
    await world.control.release('/order/settle');
    await toast(page, '结账成功').waitFor();
    await until(() => tileState(page, 2), (s) => s.status === 'is-idle', 'settled tile');
    expect(await bodies('/order/settle')).toEqual([{ id: '501' }]);
  });

  it('a settle whose connection drops: sent once, an error, and the tile as the back end has it', async () => {
    await world.control.script({ method: 'POST', path: '/order/settle', drop: true });
    const page = await floorPage();
    await countSends(page);
    await tile(page, 2).click();
    await panelButton(page, '结账').click();
    await page.locator('.el-message-box').getByRole('button', { name: '确认结账' }).click();
    await page.locator('.el-message--error').first().waitFor();
    // The re-read after the failure comes once the request has given up, so no resend follows.
    await until(() => requests('/table/info'), (r) => r.length >= 1, 're-read after the failure');
    expect(await sends(page, '/order/settle')).toBe(1);
    expect(await requests('/order/settle')).toHaveLength(1);
    // The dropped request was never carried out: the order is still open.
    expect((await world.control.state()).settledOrders).toEqual([]);
    await until(() => tileState(page, 2), (s) => s.status === 'is-active', 'tile still running');
    await page.locator('.order-face').waitFor();
    expect(await toast(page, '结账成功').count()).toBe(0);
  });

  it('a settle the back end carried out but whose answer was a 502: sent once, the tile turns idle', async () => {
    await world.control.setState({ answerAfterApply: { '/order/settle': { status: 502 } } });
    const page = await floorPage();
    await countSends(page);
    await tile(page, 2).click();
    await panelButton(page, '结账').click();
    await page.locator('.el-message-box').getByRole('button', { name: '确认结账' }).click();
    await page.locator('.el-message--error').first().waitFor();
    await until(() => tileState(page, 2), (s) => s.status === 'is-idle', 'settled tile');
    expect(await requests('/order/settle')).toHaveLength(1);
    expect(await sends(page, '/order/settle')).toBe(1);
    expect(await toast(page, '结账成功').count()).toBe(0);
  });
});

describe('a second tap on the more menu while it fades out', { timeout: 120_000 }, () => {
  // The test holds the fade: stretched far beyond any test, it ends only when the test finishes it
  // after the second tap, so on any machine, however slow, the second tap lands on the leaving
  // menu after the first tap's action has come back and the table shows its new state.
  const HELD_FADE = '.more-menu-leave-active { transition-duration: 600s !important; }';
  const paused = (table: ReturnType<typeof running>) => {
    table.billings[0].status = 2;
    table.billing.status = 2;
    return table;
  };
  type Seen = Awaited<ReturnType<typeof tileState>>;

  it.each([
    { entry: '暂停计费', startPaused: false, sent: '/billing/pause', notSent: '/billing/resume', done: '计费已暂停', after: (s: Seen) => s.paused },
    { entry: '继续计费', startPaused: true, sent: '/billing/resume', notSent: '/billing/pause', done: '计费已恢复', after: (s: Seen) => !s.paused },
    { entry: '关灯', startPaused: false, sent: undefined, notSent: undefined, done: '已关闭桌台灯光', after: undefined },
  ])('"$entry" tapped twice: the first tap acts, the second lands on the leaving menu and does nothing', async (c) => {
    if (c.startPaused) await world.control.setState({ tables: [free(1, 'zs'), paused(running(2, 'zs', 501, 601, 10)), free(3, 'zs'), running(4, 'snk', 502, 602, 30)] });
    const page = await floorPage();
    await page.addStyleTag({ content: HELD_FADE });
    // every request the page sends from here on, as it leaves
    const sentPaths: string[] = [];
    page.on('request', (request) => sentPaths.push(new URL(request.url()).pathname));
    // every toast as it appears (a toast fades before the stretched menu does)
    await page.evaluate(() => {
      const w = window as unknown as { __toasts: string[] };
      w.__toasts = [];
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes)
            if (node instanceof HTMLElement && node.matches('.el-message')) w.__toasts.push(node.innerText.trim());
      }).observe(document.body, { childList: true, subtree: true });
    });
    await tile(page, 2).click();
    await panelButton(page, '更多').click();
    const box = (await page.getByRole('menuitem', { name: c.entry }).boundingBox())!;
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.click(at.x, at.y);
    await toast(page, c.done).waitFor();
    if (c.after) await until(() => tileState(page, 2), c.after, 'the tile as the first tap left it');
    // the entry is still under the finger and still reads as it did
    const leaving = page.locator('.more-menu.more-menu-leave-active');
    expect(await leaving.getByRole('menuitem', { name: c.entry }).count()).toBe(1);
    await page.mouse.click(at.x, at.y);
    // what the second tap would send has left once the page has run its next frame and task
    await page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    // the fade may end now: finished, it ends as it would have (its transitionend events)
    await leaving.evaluate((el) => el.getAnimations({ subtree: true }).forEach((animation) => animation.finish()));
    await page.locator('.more-menu').waitFor({ state: 'detached' });
    const sentTo = (path: string) => sentPaths.filter((p) => p.endsWith(path));
    if (c.sent) expect([sentTo(c.sent).length, await bodies(c.sent)]).toEqual([1, [{ order_id: '501' }]]);
    if (c.notSent) expect([sentTo(c.notSent), await requests(c.notSent)]).toEqual([[], []]);
    expect(await page.evaluate(() => (window as unknown as { __toasts: string[] }).__toasts)).toEqual([c.done]);
  });
});

describe('local operations', { timeout: 120_000 }, () => {
  it('change, merge and the light switch act on the floor only and send nothing', async () => {
    const page = await floorPage();
    const before = (await world.control.requests()).length;
    await tile(page, 2).click();
    await openMenuEntry(page, '关灯');
    await toast(page, '已关闭桌台灯光').waitFor();
    await panelButton(page, '更多').click();
    expect(await page.getByRole('menuitem', { name: '开灯' }).count()).toBe(1);
    await page.getByRole('menuitem', { name: '开灯' }).click();
    await toast(page, '已开启桌台灯光').waitFor();

    await openMenuEntry(page, '换桌');
    await page.getByRole('dialog', { name: '换桌' }).locator('.operation-table', { hasText: '3' }).click();
    await toast(page, '已换至 中式台3 号桌').waitFor();
    expect(await tileState(page, 3)).toMatchObject({ status: 'is-active' });
    expect(await tile(page, 3).locator('.table-amount').innerText()).toBe('¥12.50');
    expect(await tileState(page, 2)).toMatchObject({ status: 'is-idle', clock: '' });
    expect(await page.locator('.order-title').innerText()).toBe('中式台 3');

    // Table 3 now holds the moved order; the only other open table is 4.
    await openMenuEntry(page, '并单');
    const merge = page.getByRole('dialog', { name: '并单' });
    expect(await merge.locator('.operation-table-no').allInnerTexts()).toEqual(['4']);
    expect(await merge.locator('.operation-table-amount').allInnerTexts()).toEqual(['¥12.5']);
    await merge.locator('.operation-table').click();
    await toast(page, '已并入 <i>斯诺克</i>4 号桌').waitFor();
    expect(await tile(page, 4).locator('.table-amount').innerText()).toBe('¥25.00');
    expect(await tileState(page, 3)).toMatchObject({ status: 'is-idle' });
    expect((await world.control.requests()).slice(before).filter((r: { method: string }) => r.method === 'POST')).toEqual([]);
  });
});

describe('floor dialogs', { timeout: 120_000 }, () => {
  const maskOf = (page: Page, name: string) =>
    page.getByRole('dialog', { name }).evaluate((el) => {
      const mask = el.parentElement!;
      const style = getComputedStyle(mask);
      return { inBody: mask.parentElement === document.body, outsideApp: !document.getElementById('app')!.contains(el), zIndex: style.zIndex, position: style.position };
    });

  it('each dialog opens on its own mask over the page and closes from the mask', async () => {
    const page = await floorPage();
    await tile(page, 1).click();
    await panelButton(page, '团购开台').click();
    expect(await maskOf(page, '团购开台')).toEqual({ inBody: true, outsideApp: true, zIndex: '2100', position: 'fixed' });
    await page.mouse.click(5, 5);
    await page.getByRole('dialog', { name: '团购开台' }).waitFor({ state: 'hidden' });

    await panelButton(page, '开台并定时').click();
    expect(await maskOf(page, '台桌定时')).toEqual({ inBody: true, outsideApp: true, zIndex: '2100', position: 'fixed' });
    await page.getByRole('dialog', { name: '台桌定时' }).getByRole('button', { name: '关闭' }).click();

    await tile(page, 2).click();
    await openMenuEntry(page, '换桌');
    const change = page.getByRole('dialog', { name: '换桌' });
    expect(await maskOf(page, '换桌')).toEqual({ inBody: true, outsideApp: true, zIndex: '2100', position: 'fixed' });
    // Idle tables of the current tab only, never the selected one.
    expect(await change.locator('.operation-table-no').allInnerTexts()).toEqual(['1', '3']);
    await change.click({ position: { x: 40, y: 140 } });
    expect(await change.isVisible()).toBe(true);
    await page.mouse.click(5, 5);
    await change.waitFor({ state: 'hidden' });
    expect(await requests('/table/open')).toEqual([]);
  });

  it('member binding: the password field is masked and empty when the dialog opens again', async () => {
    const page = await floorPage();
    await tile(page, 2).click();
    await panelButton(page, '会员绑定').click();
    const dialog = page.getByRole('dialog', { name: '会员绑定' });
    const password = dialog.getByPlaceholder('请输入消费密码');
    expect(await password.getAttribute('type')).toBe('password');
    await password.fill('654321');
    await dialog.getByPlaceholder('请输入会员手机号').fill('13800001111');
    await dialog.getByRole('button', { name: '关闭会员绑定弹窗' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await panelButton(page, '会员绑定').click();
    expect(await password.inputValue()).toBe('');
    expect(await dialog.getByPlaceholder('请输入会员手机号').inputValue()).toBe('13800001111');
    expect(await dialog.getByRole('button', { name: '绑定', exact: true }).isDisabled()).toBe(true);
  });
});

const flipsOver = (page: Page) => page.waitForFunction(() => !document.querySelector('.venue-panel [class*="panel-flip-"]'));

describe('the flip between faces', { timeout: 120_000 }, () => {

  it('each new face is turning in its first frame and comes to rest whole, after the designed time', async () => {
    const page = await floorPage();
    await page.evaluate(watchFaces);
    const faces = ['open-face', 'order-face', 'open-face'];
    for (const [k, id] of [1, 2, 3].entries()) {
      await tile(page, id).click();
      await page.locator(`.venue-panel .${faces[k]}`).waitFor();
      await flipsOver(page);
      expect(await page.evaluate(panelFaces)).toEqual(wholeFace(faces[k]));
    }
    const entered = await page.evaluate(facesEntered);
    expect(entered.map((e) => [e.face, e.firstFrame])).toEqual(faces.map((f) => [f, ['opacity', 'transform']]));
    // the entering face's transform takes 0.34 s
    for (const e of entered) expect(e.flipMs, e.face).toBeGreaterThan(300);
  });

  it('the frame after a tile click changes that tile alone: drawn selected beside the tile before it and the panel as they were, both following after', async () => {
    const page = await floorPage();
    await page.evaluate(watchSelectionFrames);
    // idle, running, idle: each click changes the panel's face
    const steps = [
      { id: 1, before: 'venue-face', after: 'open-face', marked: ['1'] },
      { id: 2, before: 'open-face', after: 'order-face', marked: ['1', '2'] },
      { id: 3, before: 'order-face', after: 'open-face', marked: ['2', '3'] },
    ];
    const selectedTiles = () => page.locator('.table-tile.is-selected').evaluateAll((els) => els.map((e) => e.getAttribute('data-table-id')));
    for (const { id, after } of steps) {
      await tile(page, id).click();
      await page.locator(`.venue-panel .${after}`).waitFor();
      await flipsOver(page);
      expect(await page.evaluate(panelFaces)).toEqual(wholeFace(after));
      expect(await selectedTiles()).toEqual([String(id)]);
    }
    expect(await page.evaluate(selectionFrames)).toEqual(steps.map(({ id, before, marked }) => ({ tile: String(id), selected: true, marked, faces: [before] })));
  });

  it('clicks that come faster than the flip end on the face of the last table, whole', async () => {
    const page = await floorPage();
    // a flip long enough for the clicks to land inside it however slow the machine
    await page.evaluate(slowFlips, 1500);
    await page.evaluate(watchClicks);
    // idle, running, idle, running: the second click while the first face leaves, the third
    // once the next face is on its way in, the fourth right after it
    await tile(page, 1).click();
    // the panel takes the new table in the frame after the click's own
    await page.waitForFunction(flipLeaving);
    await tile(page, 2).click();
    await page.waitForFunction(flipEntering);
    await tile(page, 3).click();
    await tile(page, 4).click();
    const phases = await page.evaluate(clicksSeen);
    expect(phases.slice(0, 3)).toEqual(['rest', 'leave', 'enter']);
    expect(phases[3], 'the last click').not.toBe('rest');
    await flipsOver(page);
    expect(await page.evaluate(panelFaces)).toEqual(wholeFace('order-face'));
    expect(await page.locator('.venue-panel .order-title').innerText()).toMatch(/ 4$/);
  });
});

describe('a face the panel has let go of', { timeout: 120_000 }, () => {
  // The face on screen shows one table while the selection is already another: for the frame
  // before the panel takes the new table over, and while the old face turns away. Its buttons
  // would act on the selection, the table the tap was not meant for. (A face on its way out is
  // no longer a live component, so what it emits goes nowhere; the frame before the take-over is
  // the panel host's to guard.)
  it.each([
    { name: '"关台" on the order face of 2 on its way out for idle 1', from: 2, to: 1, button: '关台', path: '/table/close', when: 'leaving', before: 'order-face', face: 'open-face' },
    { name: '"直接开台" on the open face of 1 on its way out for running 2', from: 1, to: 2, button: '直接开台', path: '/table/open', when: 'leaving', before: 'open-face', face: 'order-face' },
    { name: '"直接开台" on the open face of 1, tapped in the task of the click on 2', from: 1, to: 2, button: '直接开台', path: '/table/open', when: 'same task', before: 'open-face', face: 'order-face' },
  ])('$name sends nothing', async (c) => {
    const page = await floorPage();
    await tile(page, c.from).click();
    await page.locator(`.venue-panel .${c.before}`).waitFor();
    await flipsOver(page);
    if (c.when === 'leaving') {
      // a flip long enough for the tap to land inside it however slow the machine, whose leaving
      // face stands where it was until its turn is over, so the tap lands on the button it aims at
      await page.evaluate(slowFlips, 1500);
      await page.addStyleTag({ content: '.venue-panel > .panel-flip-leave-active { transition-timing-function: steps(1, end) !important; }' });
      await page.evaluate(watchClicks);
      const box = (await panelButton(page, c.button).boundingBox())!;
      await tile(page, c.to).click();
      await page.waitForFunction(flipLeaving);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      expect((await page.evaluate(clicksSeen)).at(-1), 'the tap').toBe('leave');
    } else {
      const shown = await page.evaluate(
        ({ to, button }) => {
          const face = document.querySelector('.venue-panel > .panel-face')!;
          const target = [...face.querySelectorAll('button')].find((b) => b.innerText.trim() === button)!;
          document.querySelector<HTMLElement>(`.table-tile[data-table-id="${to}"]`)!.click();
          target.click();
          return face.isConnected && target.isConnected;
        },
        { to: c.to, button: c.button },
      );
      expect(shown, 'the tapped face was still the panel\'s').toBe(true);
    }
    await page.locator(`.venue-panel .${c.face}`).waitFor();
    await flipsOver(page);
    expect(await page.evaluate(panelFaces)).toEqual(wholeFace(c.face));
    expect(await requests(c.path)).toEqual([]);
  });
});

describe('the order face at the widths of venue screens', { timeout: 120_000 }, () => {
  it.each([1000, 1100, 1366])('%i px, both themes: lines clear of the edge and the scroll bar, a back button that stands out', async (width) => {
    const page = await floorPage();
    // a low window, so that the order cards scroll
    await page.setViewportSize({ width, height: 600 });
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') {
        await page.evaluate(() => localStorage.setItem('app_theme', 'light'));
        await page.reload();
        await page.locator('.qebo-shell.theme-light').waitFor();
      }
      await tile(page, 2).click();
      await page.locator('.order-face').waitFor();
      await page.waitForFunction(() => !document.querySelector('.panel-flip-enter-active, .panel-flip-leave-active'));
      expect(await page.evaluate(panelLayoutFaults), theme).toEqual([]);
    }
  });
});
