// The order list in chromium: reached from the more menu, its tabs, pages and selection, the side
// panel beside it with the sample orders, and both themes; both demonstration screens in the frame.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { openSignedIn, stylesOf } from './lib/demoScreens';

let world: World;

beforeAll(async () => {
  world = await startWorld();
});

afterAll(async () => {
  await world?.close();
});

const list = (page: Page) => page.getByRole('region', { name: '订单列表' });
const tab = (page: Page, name: string) => list(page).getByRole('tablist', { name: '订单状态' }).getByRole('tab', { name });
const bodyRows = (page: Page) => list(page).locator('.el-table__body tr');
const column = (page: Page, index: number) =>
  bodyRows(page).evaluateAll((rows, i) => rows.map((r) => (r.children[i] as HTMLElement).innerText.trim()), index);
const selectedRows = (page: Page) => list(page).locator('.el-table__body tr.is-selected td:first-child').allTextContents().then((t) => t.map((x) => x.trim()));
const pagerNumbers = (page: Page) => list(page).locator('.el-pager li').allTextContents().then((t) => t.map((x) => x.trim()));
const panel = (page: Page) => page.locator('.venue-panel');
const panelAmount = (page: Page) => panel(page).locator('.order-summary .order-figure').nth(1).textContent();
const orderCard = (page: Page, name: string) => panel(page).locator('.order-card').filter({ has: page.getByText(name, { exact: true }) });

async function openList(opts: { theme?: 'light' | 'dark'; width?: number } = {}): Promise<Page> {
  const page = await openSignedIn(world, '/hang-account', opts);
  await list(page).locator('.el-table__body tr').first().waitFor();
  return page;
}

describe('order list', () => {
  it('opens from the more menu with the list beside the side panel', async () => {
    const page = await openSignedIn(world, '/overview');
    await page.locator('.dock-item[data-key="setting"]').click();
    await page.locator('.more-operation[data-key="on-account"]').click();
    await page.waitForURL(/\/hang-account$/);
    await bodyRows(page).first().waitFor();
    expect(await page.title()).toBe('挂账 - 栖木计费系统');
    expect(await page.locator('.dock-item.is-active').allTextContents()).toEqual(['挂账']);

    const panelBox = (await panel(page).boundingBox())!;
    const listBox = (await list(page).boundingBox())!;
    expect(panelBox.width).toBe(470);
    expect(listBox.x - (panelBox.x + panelBox.width)).toBe(10);
    expect(Math.abs(panelBox.y - listBox.y)).toBeLessThan(1);

    expect(await list(page).locator('.order-list-title').textContent()).toBe('订单列表');
    expect(await list(page).getByRole('tab').allTextContents().then((t) => t.map((x) => x.trim()))).toEqual(['开台中订单', '已挂账订单', '已结账订单']);
    expect(await tab(page, '开台中订单').getAttribute('aria-selected')).toBe('true');
    expect(await list(page).locator('.el-table__header th').allTextContents().then((t) => t.map((x) => x.trim()))).toEqual([
      '挂账桌', '订单类型', '订单数量', '挂账时间', '挂账时长', '挂账原因', '操作人', '消费总额', '操作',
    ]);
    expect(await column(page, 0)).toEqual(['收银台', '中式八球 12']);
    expect(await column(page, 7)).toEqual(['1888.00', '20.00']);
    expect(await column(page, 8)).toEqual(['订单', '订单']);
    expect(await selectedRows(page)).toEqual(['收银台']);
    expect(await pagerNumbers(page)).toEqual(['1']);

    // the panel: the sample table's order face, 主单 ticked, every order expanded, 0.00 ticked
    expect(await panel(page).locator('.order-title').textContent()).toBe('中式八球 12');
    expect(await panel(page).locator('.order-card input[type="checkbox"]').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).checked))).toEqual([true, false, false]);
    expect(await panel(page).locator('.order-toggle').allTextContents().then((t) => t.map((x) => x.trim()))).toEqual(['收起', '收起', '收起']);
    expect(await panelAmount(page)).toBe('0.00');
    // no order on the sample table: settling is not offered
    expect(await panel(page).getByRole('button', { name: '结账', exact: true }).isDisabled()).toBe(true);
    await page.close();
  });

  it('shows each tab’s rows with their amounts and comes back to page 1', async () => {
    const page = await openList();
    const cases: [string, string[], string[]][] = [
      ['已挂账订单', ['斯诺克 3', '中式八球 5', '棋牌包厢 8', '中式八球 5', '斯诺克 1'], ['333.54', '183.50', '483.50', '621.77', '2164.89']],
      ['已结账订单', ['收银台'], ['268.00']],
      ['开台中订单', ['收银台', '中式八球 12'], ['1888.00', '20.00']],
    ];
    for (const [name, tables, totals] of cases) {
      await tab(page, name).click();
      await expect.poll(() => column(page, 0), { message: name }).toEqual(tables);
      expect(await column(page, 7)).toEqual(totals);
      expect(await tab(page, name).getAttribute('aria-selected')).toBe('true');
      expect(await list(page).locator('.order-list-tab.is-active').count()).toBe(1);
      expect(await pagerNumbers(page)).toEqual(['1']);
      expect(await list(page).locator('.el-pager li.is-active').textContent().then((t) => t?.trim())).toBe('1');
    }
    const settled = await (await tab(page, '已结账订单').click(), column(page, 4));
    expect(settled).toEqual(['已结账']);
    // the creation time is a time element that wraps its date over its clock
    const time = list(page).locator('time.order-list-time').first();
    expect(await time.getAttribute('datetime')).toBe('2026-04-12T16:30:09');
    expect((await time.boundingBox())!.width).toBeLessThanOrEqual(92);
    const lines = await time.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    expect(lines).toBe(2);
    expect(await list(page).locator('.order-list-empty').count()).toBe(0);
    await page.close();
  });

  it('selects a row by its button or a click, and keeps the selection by id across tabs', async () => {
    const page = await openList();
    await bodyRows(page).nth(1).getByRole('button', { name: '订单' }).click();
    await expect.poll(() => selectedRows(page)).toEqual(['中式八球 12']);
    expect(await list(page).locator('.el-table__body tr.is-selected').count()).toBe(1);
    expect(await tab(page, '开台中订单').getAttribute('aria-selected')).toBe('true');
    expect(await panelAmount(page)).toBe('0.00');

    await tab(page, '已挂账订单').click();
    await expect.poll(() => column(page, 0)).toHaveLength(5);
    expect(await selectedRows(page)).toEqual([]);
    await bodyRows(page).nth(2).locator('td').first().click();
    await expect.poll(() => selectedRows(page)).toEqual(['棋牌包厢 8']);
    await tab(page, '开台中订单').click();
    await expect.poll(() => column(page, 0)).toEqual(['收银台', '中式八球 12']);
    expect(await selectedRows(page)).toEqual([]);
    await tab(page, '已挂账订单').click();
    await expect.poll(() => selectedRows(page)).toEqual(['棋牌包厢 8']);
    const cells = await stylesOf(page, '.hang-account-list .el-table__body tr.is-selected td', ['background-color']);
    expect(cells['background-color']).toBe('rgba(18, 195, 190, 0.1)');
    await page.close();
  });

  it('ticks, collapses and expands the panel’s orders and sums the ticked amount', async () => {
    const page = await openList();
    const tick = (name: string) => orderCard(page, name).locator('input[type="checkbox"]').click();
    await tick('单子2');
    await expect.poll(() => panelAmount(page)).toBe('176.00');
    await tick('单子3');
    await expect.poll(() => panelAmount(page)).toBe('234.00');
    await tick('单子2');
    await expect.poll(() => panelAmount(page)).toBe('58.00');

    const main = orderCard(page, '主单');
    expect(await main.locator('.fee-swipe, .order-add-row').count()).toBeGreaterThan(0);
    await main.locator('.order-toggle').click();
    await expect.poll(() => main.locator('.order-toggle').textContent().then((t) => t?.trim())).toBe('展开');
    expect(await main.locator('.order-lines').count()).toBe(0);
    await main.locator('.order-toggle').click();
    await expect.poll(() => main.locator('.order-lines').count()).toBe(1);
    expect(await main.locator('input[type="checkbox"]').isChecked()).toBe(true);
    expect(await panelAmount(page)).toBe('58.00');

    // the back arrow leaves the venue face; the list is untouched
    await panel(page).getByRole('button', { name: '返回' }).click();
    await panel(page).locator('.venue-face').waitFor();
    expect(await selectedRows(page)).toEqual(['收银台']);
    await page.close();
  });

  it.each([
    { theme: 'dark' as const, light: false, list: 'rgb(32, 36, 49)', text: 'rgb(255, 255, 255)', header: 'rgb(51, 56, 77)', body: 'rgb(237, 240, 247)', button: 'rgb(52, 57, 75)' },
    { theme: 'light' as const, light: true, list: 'rgb(255, 255, 255)', text: 'rgb(20, 32, 51)', header: 'rgb(231, 237, 247)', body: 'rgb(38, 52, 77)', button: 'rgb(237, 243, 251)' },
  ])('the $theme theme colours the list, its table and its pager', async ({ theme, light, list: bg, text, header, body, button }) => {
    const page = await openList({ theme });
    expect(await page.locator('.hang-account-page').evaluate((el) => el.classList.contains('is-light'))).toBe(light);
    expect(await stylesOf(page, '.hang-account-list', ['background-color', 'color'])).toEqual({ 'background-color': bg, color: text });
    expect((await stylesOf(page, '.hang-account-list .el-table__header th', ['background-color']))['background-color']).toBe(header);
    expect((await stylesOf(page, '.hang-account-list .el-table__body td', ['color']))['color']).toBe(body);
    expect((await stylesOf(page, '.hang-account-list .btn-prev', ['background-color']))['background-color']).toBe(button);
    expect((await stylesOf(page, '.hang-account-page', ['background-image']))['background-image']).toContain('linear-gradient');
    await page.close();
  });

  it('keeps its layout at the narrow-window breakpoints', async () => {
    const page = await openList({ width: 1400 });
    const cases = [
      { width: 1400, columns: ['470px'], listMin: null },
      { width: 1280, columns: ['380px'], listMin: null },
      { width: 900, columns: [], listMin: '420px' },
    ];
    for (const { width, columns, listMin } of cases) {
      await page.setViewportSize({ width, height: 800 });
      const cols = (await stylesOf(page, '.hang-account-page', ['grid-template-columns']))['grid-template-columns'].split(' ');
      expect(cols.length, `${width} px`).toBe(columns.length ? 2 : 1);
      if (columns.length) expect(cols[0], `${width} px`).toBe(columns[0]);
      if (listMin) expect((await stylesOf(page, '.hang-account-list', ['min-height']))['min-height'], `${width} px`).toBe(listMin);
    }
    await page.close();
  });
});

describe('order list and member centre in the frame', () => {
  it.each(['/hang-account', '/member'])('%s keeps the dock: its message centre opens over the screen and the theme switches', async (path) => {
    const page = await openSignedIn(world, path);
    const root = path === '/member' ? '.member-page' : '.hang-account-page';
    await page.locator(root).waitFor();
    await page.locator('.dock-user').click();
    await page.locator('.el-dropdown-menu__item', { hasText: '消息中心' }).click();
    await page.locator('.message-center__toolbar').waitFor();
    expect(await page.locator('.message-center__count').textContent()).toBe('未读 0 条');
    await page.keyboard.press('Escape');
    await page.locator('.message-center__toolbar').waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: '浅色主题' }).click();
    await expect.poll(() => page.locator(root).evaluate((el) => el.classList.contains('is-light'))).toBe(true);
    expect(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('app_theme')])).toEqual(['light', 'light']);
    await page.close();
  });
});
