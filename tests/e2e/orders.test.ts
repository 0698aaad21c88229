// The coach picker, the goods order screen and the checkout dialog in chromium against the
// stand-in back end.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { storeSession } from './lib/page';
import { motionEnded } from './lib/motion';
// @ts-expect-error plain ESM module without types
import { demoCoaches } from '../backend/routes/coaches.mjs';
// @ts-expect-error plain ESM module without types
import { demoFloor } from '../backend/routes/tables.mjs';

let world: World;

const TOKEN = 'tok-orders';
const PERMISSIONS = ['overview:read', 'business:read', 'assistant:read'];
const USER = { id: '7', username: 'li', nickname: '小李', role: 'admin', permissions: PERMISSIONS };
const PROFILE = { admin: { id: 7, account: 'li', name: '小李', root: 1 }, permissions: PERMISSIONS.map((url) => ({ url })), stadium: { id: 101 } };

interface Open {
  theme?: 'light';
  width?: number;
  stadiumId?: string;
}

async function openPage(path: string, opts: Open = {}): Promise<Page> {
  const context = await world.browser.newContext({ viewport: { width: opts.width ?? 1440, height: 860 }, locale: 'zh-CN' });
  const page = await context.newPage();
  await page.addInitScript(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: opts.stadiumId ?? '101' });
  if (opts.theme) await page.addInitScript((t) => localStorage.setItem('app_theme', t), opts.theme);
  await page.goto(world.pageUrl + path);
  return page;
}

const toast = (page: Page, text: string) => page.locator('.el-message', { hasText: text }).first();
const tabTexts = (page: Page) => page.locator('.picker-tab').allInnerTexts();
const coachNames = (page: Page) => page.locator('.coach-name-text').allInnerTexts();

beforeAll(async () => {
  world = await startWorld();
}, 60_000);
afterAll(async () => {
  await world?.close();
});
beforeEach(async () => {
  await world.control.reset();
  await world.control.setState({ sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } }, coaches: demoCoaches() });
});

describe('coach picker on "/assistant"', { timeout: 120_000 }, () => {
  it("lists the venue's coaches by status with their counts, one request with the venue id", async () => {
    const page = await openPage('/assistant');
    await page.locator('.coach-card').first().waitFor();
    expect(await tabTexts(page)).toEqual(['全部(8)', '空闲(3)', '忙碌(3)', '不在店(2)']);
    expect(await coachNames(page)).toEqual(['林晓', 'Amy 周', '陈一鸣', '王可', '赵思琪', '未命名助教', '刘洋', '孙悦']);
    expect((await world.control.requests('/coach/list')).map((r) => r.query)).toEqual([{ stadium_id: '101' }]);
    // No back button on the page, and the reserved area on the left.
    expect(await page.locator('.picker-back').count()).toBe(0);
    expect(await page.locator('.picker-toolbar').getAttribute('class')).toContain('has-no-back');
    await page.getByRole('region', { name: '助教左侧预留区域' }).waitFor();

    const card = (name: string) => page.locator('.coach-card', { has: page.locator('.coach-name-text', { hasText: name }) });
    const texts = async (name: string) => ({
      status: await card(name).locator('.coach-status').innerText(),
      no: await card(name).locator('.coach-no').innerText(),
      price: await card(name).locator('.coach-price').innerText(),
      hours: await card(name).locator('.coach-hours').innerText(),
    });
    expect(await texts('Amy 周')).toEqual({ status: '忙碌', no: 'No.C02', price: '上课：¥128/h', hours: '98.0分' });
    expect(await texts('王可')).toEqual({ status: '不在店', no: 'No.U104', price: '上课：¥12.5/h', hours: '0分' });
    // A price that is no number shows as the text received; price 0 wins over a later hourly price.
    expect(await texts('刘洋')).toMatchObject({ status: '忙碌', price: '上课：¥面议/h', hours: '0.0分' });
    expect(await texts('孙悦')).toMatchObject({ price: '上课：¥0/h' });
    expect(await texts('未命名助教')).toMatchObject({ no: 'No.1006', price: '上课：¥90.5/h' });

    await page.getByRole('tab', { name: '不在店(2)' }).click();
    expect(await coachNames(page)).toEqual(['王可', '赵思琪']);
    expect(await page.getByRole('tab', { selected: true }).innerText()).toBe('不在店(2)');
  });

  it('searches by name in any case and by number, leaving the counts alone', async () => {
    const page = await openPage('/assistant');
    await page.locator('.coach-card').first().waitFor();
    const search = page.getByPlaceholder('请输入名称');
    await search.fill('  AMY ');
    expect(await coachNames(page)).toEqual(['Amy 周']);
    expect(await tabTexts(page)).toEqual(['全部(8)', '空闲(3)', '忙碌(3)', '不在店(2)']);
    // The number is matched as it stands: "100" finds No.1006.
    await search.fill('100');
    expect(await coachNames(page)).toEqual(['未命名助教']);
    await search.fill('U10');
    expect(await coachNames(page)).toEqual([]);
    await search.fill('王');
    expect(await coachNames(page)).toEqual(['王可']);
    await page.getByRole('tab', { name: /^空闲/ }).click();
    expect(await coachNames(page)).toEqual([]);
    await search.fill('   ');
    expect(await coachNames(page)).toEqual(['林晓', '未命名助教', '孙悦']);
  });

  it.each([
    { name: 'a refusal shows its message', body: { code: 0, msg: '助教服务繁忙', data: null }, text: '助教服务繁忙' },
    { name: 'a refusal without a message', body: { code: 0, msg: '', data: null }, text: '接口请求失败' },
    { name: 'data that is no list', body: { code: 1, msg: 'ok', data: { rows: [] } }, text: '助教列表加载失败' },
  ])('a failed load: $name, an empty grid and every count 0', async ({ body, text }) => {
    await world.control.script({ method: 'GET', path: '/coach/list', body });
    const page = await openPage('/assistant');
    await toast(page, text).waitFor();
    expect(await tabTexts(page)).toEqual(['全部(0)', '空闲(0)', '忙碌(0)', '不在店(0)']);
    expect(await page.locator('.coach-card').count()).toBe(0);
    expect(await page.locator('.el-message').count()).toBe(1);
  });

  it('an empty venue id still asks, with stadium_id empty', async () => {
    const page = await openPage('/assistant', { stadiumId: '' });
    await page.locator('.picker-tab').first().waitFor();
    await expect.poll(() => world.control.requests('/coach/list')).toHaveLength(1);
    expect((await world.control.requests('/coach/list'))[0].query).toEqual({ stadium_id: '' });
  });

  it('an avatar address reaches CSS as one quoted string: no second image, no injected rule', async () => {
    const fetched: string[] = [];
    const hostile = 'x.png"), url("http://127.0.0.1:1/steal.png'.replace('x.png', '/a.png');
    await world.control.setState({
      coaches: [
        { id: 1, name: '引号', avatar: hostile, status: 1 },
        { id: 2, name: '换行', avatar: '/b.png\n); color: red; background: url(/c.png', status: 1 },
        { id: 3, name: '括号', avatar: '/d(1)\\e.png', status: 1 },
      ],
    });
    const page = await openPage('/assistant');
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    await page.locator('.coach-card').nth(2).waitFor();
    const looks = await page.locator('.coach-photo').evaluateAll((els) =>
      els.map((el) => ({ image: getComputedStyle(el).backgroundImage, color: getComputedStyle(el).color })),
    );
    // Each address, whole, is the one picture of its card (the backslash reads as a path slash).
    const origin = new URL(world.pageUrl).origin;
    expect(looks.map((l) => l.image)).toEqual([
      `url("${origin}/a.png%22),%20url(%22http://127.0.0.1:1/steal.png")`,
      `url("${origin}/b.png);%20color:%20red;%20background:%20url(/c.png")`,
      `url("${origin}/d(1)/e.png")`,
    ]);
    expect(new Set(looks.map((l) => l.color)).size).toBe(1);
    await expect.poll(() => fetched.filter((p) => p.endsWith('.png')).length).toBe(3);
    expect(fetched.filter((p) => ['/steal.png', '/c.png'].includes(p))).toEqual([]);
  });
});

describe('goods order screen on "/business"', { timeout: 120_000 }, () => {
  const add = (page: Page, id: number) => page.locator(`.product-card[data-product-id="${id}"] .product-add`).click();
  const lineSelector = (id: number) => `.order-swipe[data-line-id="${id}"]`;
  const line = (page: Page, id: number) => page.locator(lineSelector(id));
  const lines = (page: Page) =>
    page.locator('.order-swipe').evaluateAll((els) =>
      els.map((el) => `${el.querySelector('.cart-name')!.textContent}×${el.querySelector('.cart-count')!.textContent}=${el.querySelector('.cart-line-total')!.textContent}`),
    );
  const totals = (page: Page) => page.locator('.cart-total').allInnerTexts();
  const shift = (page: Page, id: number) =>
    line(page, id).locator('.selected-product').evaluate((el) => new DOMMatrix(getComputedStyle(el).transform).m41);

  async function drag(page: Page, id: number, dx: number, button: 'left' | 'right' = 'left') {
    // A point of the product row whether it is shut or open (the open row sits 82 px left).
    const box = (await line(page, id).boundingBox())!;
    // Whole pixels, so the distance moved is exactly dx.
    const [x, y] = [Math.round(box.x) + 150, Math.round(box.y + box.height / 2)];
    await page.mouse.move(x, y);
    await page.mouse.down({ button });
    await page.mouse.move(x + Math.round(dx / 2), y, { steps: 3 });
    await page.mouse.move(x + dx, y, { steps: 3 });
    await page.mouse.up({ button });
  }
  /** The row's shift once its easing has ended. */
  const settled = async (page: Page, id: number) => {
    await page.evaluate(motionEnded, lineSelector(id));
    return shift(page, id);
  };

  async function openBusiness(opts: Open = {}) {
    const page = await openPage('/business', opts);
    await page.locator('.product-card').first().waitFor();
    return page;
  }

  it('adding, plus and minus change the lines and both totals, in whole fen', async () => {
    const page = await openBusiness();
    expect(await page.locator('.picker-back').count()).toBe(0);
    expect(await lines(page)).toEqual([]);
    expect(await totals(page)).toEqual(['0.00', '0.00']);
    await add(page, 12);
    await add(page, 1);
    await add(page, 12);
    await add(page, 12);
    await add(page, 7);
    expect(await lines(page)).toEqual(['精品果盘×3=158.70', '可口可乐×1=5.00', '手套×1=0.00']);
    expect(await totals(page)).toEqual(['163.70', '163.70']);
    await line(page, 1).getByRole('button', { name: '增加数量' }).click();
    await line(page, 12).getByRole('button', { name: '减少数量' }).click();
    expect(await lines(page)).toEqual(['精品果盘×2=105.80', '可口可乐×2=10.00', '手套×1=0.00']);
    await line(page, 7).getByRole('button', { name: '减少数量' }).click();
    expect(await lines(page)).toEqual(['精品果盘×2=105.80', '可口可乐×2=10.00']);
    expect(await totals(page)).toEqual(['115.80', '115.80']);
    // Nothing of the cart goes to the back end.
    expect((await world.control.requests()).filter((r: { method: string }) => r.method !== 'GET')).toEqual([]);
  });

  it('the picker filters by tab and by name, in any case', async () => {
    const page = await openBusiness();
    const names = () => page.locator('.product-name').allInnerTexts();
    expect(await names()).toHaveLength(14);
    await page.getByRole('tab', { name: 'LONG1' }).click();
    expect(await names()).toEqual([]);
    await page.getByRole('tab', { name: '器材' }).click();
    expect(await names()).toEqual(['手套', '巧克粉', '碳纤维球杆']);
    await page.getByRole('tab', { name: '热门' }).click();
    await page.getByPlaceholder('请输入商品名称').fill(' rio');
    expect(await names()).toEqual(['RIO 鸡尾酒']);
    await page.getByPlaceholder('请输入商品名称').fill('饮料');
    expect(await names()).toEqual([]);
  });

  it('swiping a line open at the thresholds, one open line, delete and re-entry', async () => {
    const page = await openBusiness();
    for (const id of [1, 2, 3]) await add(page, id);
    await drag(page, 1, -41);
    expect(await settled(page, 1)).toBe(0);
    await drag(page, 1, -42);
    expect(await settled(page, 1)).toBe(-82);
    expect(await line(page, 1).getAttribute('class')).toContain('is-open');
    // Dragging the open line back less than half keeps it open; 41 px closes it.
    await drag(page, 1, 40);
    expect(await settled(page, 1)).toBe(-82);
    await drag(page, 1, 41);
    expect(await settled(page, 1)).toBe(0);
    // Far past the button's width the row stops at 82 px.
    const box = (await line(page, 2).boundingBox())!;
    await page.mouse.move(Math.round(box.x) + 150, Math.round(box.y) + 5);
    await page.mouse.down();
    await page.mouse.move(Math.round(box.x) - 100, Math.round(box.y) + 5, { steps: 6 });
    expect(await settled(page, 2)).toBe(-82);
    await page.mouse.up();
    // A second line opened closes the first.
    await drag(page, 3, -60);
    expect([await settled(page, 2), await shift(page, 3)]).toEqual([0, -82]);
    // The right button starts no swipe; pressing a quantity button drags nothing.
    await drag(page, 2, -60, 'right');
    expect(await settled(page, 2)).toBe(0);
    const plus = (await line(page, 2).getByRole('button', { name: '增加数量' }).boundingBox())!;
    await page.mouse.move(Math.round(plus.x + 9), Math.round(plus.y + 9));
    await page.mouse.down();
    await page.mouse.move(Math.round(plus.x) - 60, Math.round(plus.y + 9), { steps: 4 });
    await page.mouse.up();
    expect(await settled(page, 2)).toBe(0);
    expect(await line(page, 3).getAttribute('class')).toContain('is-open');
    // Picking a product closes the open line.
    await add(page, 1);
    expect(await settled(page, 3)).toBe(0);

    await drag(page, 2, -60);
    await settled(page, 2);
    await line(page, 2).getByRole('button', { name: '删除' }).click();
    expect(await lines(page)).toEqual(['可口可乐×2=10.00', '农夫山泉×1=3.00']);
    expect(await totals(page)).toEqual(['13.00', '13.00']);

    // Leaving the screen and coming back shows an empty cart.
    await page.locator('.dock-item', { hasText: '助教' }).click();
    await page.locator('.assistant-picker').waitFor();
    await page.locator('.dock-item', { hasText: '商品' }).click();
    await page.locator('.product-card').first().waitFor();
    expect(await lines(page)).toEqual([]);
  });

  describe('checkout dialog', () => {
    const dialog = (page: Page) => page.getByRole('dialog', { name: '结账' });
    const fees = (page: Page) =>
      dialog(page)
        .locator('.checkout-fee')
        .evaluateAll((els) => els.map((el) => [...el.children].map((c) => c.textContent!.trim()).join(' ')));

    it('opens with the cart total on a mask of its own; Escape and clicks inside keep it open', async () => {
      const page = await openBusiness();
      await add(page, 12);
      await add(page, 12);
      await add(page, 12);
      await add(page, 4);
      await page.locator('.cart-checkout').click();
      await dialog(page).waitFor();
      expect(await fees(page)).toEqual([
        '商品消费 166.70',
        '助理教练费用 0.00',
        '自营券费用 0.00',
        '商品减免 0.00',
        '优惠减免 0.00',
        '会员优惠 0.00',
        '平台代金券抵扣 0.00',
        '预付金额 0.00',
      ]);
      expect(await dialog(page).locator('.checkout-total').innerText()).toMatch(/^应付总额\s*166\.70$/);
      const mask = await dialog(page).evaluate((el) => {
        const m = el.parentElement!;
        return { inBody: m.parentElement === document.body, zIndex: getComputedStyle(m).zIndex, position: getComputedStyle(m).position };
      });
      expect(mask).toEqual({ inBody: true, zIndex: '2100', position: 'fixed' });
      await page.keyboard.press('Escape');
      await dialog(page).getByRole('region', { name: '费用明细' }).click();
      await dialog(page).getByRole('img', { name: '扫码设备图片预留区域' }).click();
      await page.keyboard.type('6912345678901\n');
      // a close would have started the mask's way out by now: once the page is still, it is open
      await page.evaluate(motionEnded);
      expect(await dialog(page).isVisible()).toBe(true);
      expect(await dialog(page).locator('.checkout-total-value').innerText()).toBe('166.70');

      await page.mouse.click(5, 5);
      await dialog(page).waitFor({ state: 'hidden' });
      // The cart is as it was.
      expect(await lines(page)).toEqual(['精品果盘×3=158.70', '红牛×1=8.00']);
    });

    it.each(['现金支付', '离线扫码', '挂账', '聚合支付'])('"%s" closes it, an empty cart shows 0.00', async (button) => {
      const page = await openBusiness();
      await page.locator('.cart-checkout').click();
      expect(await dialog(page).locator('.checkout-total-value').innerText()).toBe('0.00');
      expect((await fees(page))[0]).toBe('商品消费 0.00');
      await dialog(page).getByRole('button', { name: button }).click();
      await dialog(page).waitFor({ state: 'hidden' });
      await page.locator('.cart-checkout').click();
      await dialog(page).getByRole('button', { name: '关闭结账弹窗' }).click();
      await dialog(page).waitFor({ state: 'hidden' });
    });
  });
});

describe('pickers in the table floor', { timeout: 120_000 }, () => {
  const tile = (page: Page, id: number) => page.locator(`.table-tile[data-table-id="${id}"]`);
  const panelButton = (page: Page, name: string) => page.locator('.venue-panel').getByRole('button', { name, exact: true });
  const openBodies = async () => (await world.control.requests('/table/open')).map((r) => r.body);

  it('opening with goods or coaches opens the table once and shows the picker; its back button returns to the tiles', async () => {
    await world.control.setState(demoFloor());
    const page = await openPage('/overview');
    await tile(page, 3).waitFor();
    const tiles = await page.locator('.table-tile').count();

    await tile(page, 3).click();
    await panelButton(page, '开台并点商品').click();
    await page.locator('.product-picker').waitFor();
    expect(await page.locator('.table-tile').count()).toBe(0);
    expect(await openBodies()).toEqual([{ id: '3' }]);
    await page.locator('.product-picker').getByRole('button', { name: '返回' }).click();
    await page.locator('.product-picker').waitFor({ state: 'detached' });
    await tile(page, 3).waitFor();
    expect(await page.locator('.table-tile').count()).toBe(tiles);

    await tile(page, 5).click();
    await panelButton(page, '开台并点教练').click();
    await page.locator('.assistant-picker .coach-card').first().waitFor();
    expect(await tabTexts(page)).toEqual(['全部(8)', '空闲(3)', '忙碌(3)', '不在店(2)']);
    expect(await openBodies()).toEqual([{ id: '3' }, { id: '5' }]);
    // A pick changes nothing: the picker stays and nothing is sent that changes state. Reads go on
    // meanwhile (the opened table's refresh may still be on its way), so only those are let by.
    const before = (await world.control.requests()).length;
    await page.locator('.coach-add').first().click();
    await page.locator('.assistant-picker').waitFor();
    expect((await world.control.requests()).slice(before).filter((r: { method: string }) => r.method !== 'GET')).toEqual([]);
    await page.locator('.assistant-picker').getByRole('button', { name: '返回' }).click();
    await tile(page, 5).waitFor();
    await expect.poll(async () => (await tile(page, 5).getAttribute('class')) ?? '').toContain('is-active');
  });

  it('"+ 商品" and "+ 助理教练" of an open table switch the workspace; every switch to the coaches reads them again', async () => {
    await world.control.setState(demoFloor());
    const page = await openPage('/overview');
    await tile(page, 1).click();
    await panelButton(page, '+ 助理教练').click();
    await page.locator('.assistant-picker .coach-card').first().waitFor();
    await page.locator('.assistant-picker').getByRole('button', { name: '返回' }).click();
    await panelButton(page, '+ 商品').click();
    await page.locator('.product-picker .product-card').first().waitFor();
    await panelButton(page, '+ 助理教练').click();
    await page.locator('.assistant-picker .coach-card').first().waitFor();
    expect(await world.control.requests('/coach/list')).toHaveLength(2);
    expect(await openBodies()).toEqual([]);
    // Leaving the table (the panel's own back button) shows the tiles again.
    await page.locator('.venue-panel').getByRole('button', { name: '返回' }).click();
    await tile(page, 1).waitFor();
    expect(await page.locator('.assistant-picker').count()).toBe(0);
  });
});

describe('looks by theme and window width', { timeout: 120_000 }, () => {
  const css = (page: Page, selector: string, props: string[]) =>
    page.locator(selector).first().evaluate((el, names) => {
      const s = getComputedStyle(el);
      return Object.fromEntries(names.map((n) => [n, n.startsWith('--') ? s.getPropertyValue(n).trim() : (s as unknown as Record<string, string>)[n]]));
    }, props);

  it.each([
    { width: 1440, columns: /^470px \d/, toolbarRows: '50px', cardRows: '340px' },
    { width: 1280, columns: /^380px \d/, toolbarRows: '50px', cardRows: '340px' },
    { width: 900, columns: /^\d+px$/, toolbarRows: '42px 38px', cardRows: '272px' },
  ])('coach page at $width px', async ({ width, columns, toolbarRows, cardRows }) => {
    const page = await openPage('/assistant', { width });
    await page.locator('.coach-card').first().waitFor();
    expect((await css(page, '.picker-module-page', ['gridTemplateColumns'])).gridTemplateColumns).toMatch(columns);
    expect((await css(page, '.picker-toolbar', ['gridTemplateRows'])).gridTemplateRows).toBe(toolbarRows);
    expect((await css(page, '.coach-grid', ['gridAutoRows'])).gridAutoRows).toBe(cardRows);
  });

  it.each([
    { theme: undefined, pickerBg: '#070812', cardBg: 'rgb(37, 41, 56)', productCardBg: 'rgb(31, 34, 48)', cart: 'rgb(32, 36, 49)', reserved: 'rgb(32, 36, 49)', lightClass: false },
    { theme: 'light' as const, pickerBg: '#eef4fb', cardBg: 'rgb(255, 255, 255)', productCardBg: 'rgb(255, 255, 255)', cart: 'rgb(248, 251, 255)', reserved: 'rgb(248, 251, 255)', lightClass: true },
  ])('$theme theme colours of the pickers, the cart and the pages', async ({ theme, pickerBg, cardBg, productCardBg, cart, reserved, lightClass }) => {
    const coachPage = await openPage('/assistant', { theme });
    await coachPage.locator('.coach-card').first().waitFor();
    expect(await css(coachPage, '.assistant-picker', ['--picker-bg'])).toEqual({ '--picker-bg': pickerBg });
    expect((await css(coachPage, '.coach-card', ['backgroundColor'])).backgroundColor).toBe(cardBg);
    expect((await css(coachPage, '.picker-module-reserved', ['backgroundColor'])).backgroundColor).toBe(reserved);
    expect(await coachPage.locator('.assistant-picker.is-light').count()).toBe(lightClass ? 1 : 0);

    const goods = await openPage('/business', { theme });
    await goods.locator('.product-card').first().waitFor();
    expect((await css(goods, '.product-card', ['backgroundColor'])).backgroundColor).toBe(productCardBg);
    expect((await css(goods, '.product-order-panel', ['backgroundColor'])).backgroundColor).toBe(cart);
    expect(await goods.locator('.picker-module-page.is-light').count()).toBe(lightClass ? 1 : 0);
    // The pickers' light rules stay inside them: the shell keeps its own background.
    expect((await css(goods, 'html', ['--picker-bg']))['--picker-bg']).toBe('');
  });

  it.each([
    { width: 1440, dialogWidth: 1000, columns: 2, align: 'center' },
    { width: 720, dialogWidth: 696, columns: 1, align: 'flex-end' },
  ])('checkout dialog at $width px', async ({ width, dialogWidth, columns, align }) => {
    const page = await openPage('/business', { width });
    await page.locator('.cart-checkout').click();
    const dialog = page.getByRole('dialog', { name: '结账' });
    await dialog.waitFor();
    // measured once it has come to rest: its way in scales it
    await page.evaluate(motionEnded);
    expect(Math.round((await dialog.boundingBox())!.width)).toBe(dialogWidth);
    expect((await css(page, '.checkout-body', ['gridTemplateColumns'])).gridTemplateColumns.split(' ')).toHaveLength(columns);
    expect((await css(page, '.checkout-mask', ['alignItems'])).alignItems).toBe(align);
  });
});
