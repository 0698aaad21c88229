// The member centre in chromium: search, profile, cards, quarters, records and both themes.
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

const sidebar = (page: Page) => page.getByRole('complementary', { name: '会员功能与搜索' });
const profile = (page: Page) => page.getByRole('region', { name: '会员详情' });
const summary = (page: Page) => page.getByRole('region', { name: '会员卡概览' });
const range = (page: Page) => page.locator('.member-quarter__range');
const recordRows = (page: Page) => page.locator('.member-records .el-table__body tr');
const pagerNumbers = (page: Page) => page.locator('.member-records .el-pager li').allTextContents().then((t) => t.map((x) => x.trim()));
const amounts = (page: Page) => page.locator('.member-records .el-table__body .member-amount').allTextContents();

async function searched(page: Page): Promise<void> {
  await page.getByRole('textbox', { name: '请输入手机号或会员昵称' }).press('Enter');
  await profile(page).waitFor();
}

describe('member centre', () => {
  it('opens from the dock on the empty workspace, and Enter in the empty input shows the member', async () => {
    const page = await openSignedIn(world, '/overview');
    await page.locator('.dock-item[data-key="member"]').click();
    await page.waitForURL(/\/member$/);
    expect(await page.title()).toBe('会员 - 栖木计费系统');
    const side = sidebar(page);
    await expect.poll(() => side.locator('.member-sidebar__title').textContent()).toBe('会员中心');
    expect(await side.getByRole('region', { name: '其他功能' }).getByRole('button').allTextContents()).toEqual(['会员商城', '积分兑换核销', '注册新会员']);
    expect(await page.locator('.member-empty__text').textContent()).toBe('请搜索会员');
    expect(await page.locator('.member-empty__text').getAttribute('aria-live')).toBe('polite');
    expect(await profile(page).count()).toBe(0);
    // the dock stays and its entry is lit
    expect(await page.locator('.dock-item.is-active').allTextContents()).toEqual(['会员']);

    await searched(page);
    expect(await page.locator('.member-empty').count()).toBe(0);
    const header = profile(page).locator('.member-identity__items');
    expect((await header.locator('span').allTextContents()).slice(1)).toEqual(['138 1234 5678', '男', '生日：--', '积分：132570.74', '成长值：0', 'VIP1']);
    expect(await profile(page).locator('.member-total').textContent()).toBe('会员总余额：163391.13');
    expect(await summary(page).locator('.member-card-meta').textContent()).toContain('卡余额：14288.35');
    await page.close();
  });

  it('keeps the name and phone blurred and out of a text selection', async () => {
    const page = await openSignedIn(world, '/member');
    await searched(page);
    const privateItems = profile(page).locator('.member-private');
    expect(await privateItems.count()).toBe(2);
    for (const style of await privateItems.evaluateAll((els) => els.map((el) => getComputedStyle(el))).then((s) => s.map((x) => ({ filter: x.filter, select: x.userSelect })))) {
      expect(style).toEqual({ filter: 'blur(7px)', select: 'none' });
    }
    const selected = await page.evaluate(() => {
      const selection = window.getSelection()!;
      selection.selectAllChildren(document.querySelector('.member-identity__items')!);
      return selection.toString();
    });
    expect(selected).not.toContain('1234');
    expect(selected).toContain('积分');
    await page.close();
  });

  it('the card mode changes the placeholder, and its search button still shows the same member', async () => {
    const page = await openSignedIn(world, '/member');
    const modes = sidebar(page).getByRole('radiogroup', { name: '搜索方式' });
    // count() does not wait: the screen's sidebar is in once its last radio is
    await modes.getByRole('radio', { name: '实体卡号' }).waitFor();
    expect(await modes.getByRole('radio').count()).toBe(2);
    await modes.getByText('实体卡号').click();
    expect(await modes.getByRole('radio', { name: '实体卡号' }).isChecked()).toBe(true);
    const input = page.getByRole('textbox', { name: '请输入实体卡号' });
    expect(await input.getAttribute('placeholder')).toBe('请输入实体卡号');
    await input.fill('000123');
    await page.getByRole('button', { name: '搜索会员' }).click();
    await profile(page).waitFor();
    expect(await profile(page).locator('.member-identity__items span').nth(1).textContent()).toBe('138 1234 5678');
    await page.close();
  });

  it('walks the quarters back, forward and home again', async () => {
    const page = await openSignedIn(world, '/member');
    await searched(page);
    const press = (name: string) => summary(page).getByRole('button', { name, exact: true }).click();
    expect(await range(page).textContent()).toBe('2026-04-01至2026-06-30');
    const steps: [string, string][] = [
      ['上季度', '2026-01-01至2026-03-31'],
      ['上季度', '2025-10-01至2025-12-31'],
      ['重置', '2026-04-01至2026-06-30'],
      ['下季度', '2026-07-01至2026-09-30'],
      ['下季度', '2026-10-01至2026-12-31'],
      ['下季度', '2027-01-01至2027-03-31'],
    ];
    for (const [button, text] of steps) {
      await press(button);
      expect(await range(page).textContent(), `after ${button}`).toBe(text);
    }
    await page.close();
  });

  it('shows the active card’s records with their amounts and one page each', async () => {
    const page = await openSignedIn(world, '/member');
    await searched(page);
    const tabs = summary(page).getByRole('tab');
    expect(await tabs.allTextContents().then((t) => t.map((x) => x.trim()))).toEqual(['超级全能卡', '充值会员', '台费专享卡', '折扣套餐卡', '赠送卡', '开一卡通测试']);
    expect(await tabs.first().getAttribute('aria-selected')).toBe('true');
    expect(await page.locator('.member-records .el-table__header th').allTextContents()).toEqual(['门店', '时间', '类型', '金额', '操作人', '操作']);
    expect(await recordRows(page).count()).toBe(6);
    expect(await amounts(page)).toEqual(['-650.11', '-822.05', '500.00', '500.00', '-0.03', '-0.02']);
    const colours = await page.locator('.member-records .member-amount').evaluateAll((els) => els.map((el) => [el.classList.contains('is-positive'), getComputedStyle(el).color]));
    for (const [positive, colour] of colours) expect(colour === 'rgb(120, 225, 217)').toBe(positive);
    expect(colours.map(([p]) => p)).toEqual([false, false, true, true, false, false]);
    expect(await pagerNumbers(page)).toEqual(['1']);
    expect(await page.locator('.member-records .btn-next').isDisabled()).toBe(true);

    const cases: [string, string, string][] = [
      ['充值会员', '充值', '2000.00'],
      ['台费专享卡', '结账', '-128.00'],
      ['折扣套餐卡', '套餐购买', '-399.00'],
      ['赠送卡', '赠送', '100.00'],
      ['开一卡通测试', '开卡', '300.00'],
    ];
    for (const [card, type, amount] of cases) {
      await tabs.filter({ hasText: card }).click();
      await expect.poll(() => amounts(page), { message: card }).toEqual([amount]);
      expect(await recordRows(page).locator('td').nth(2).textContent()).toBe(type);
      expect(await tabs.filter({ hasText: card }).getAttribute('aria-selected')).toBe('true');
      expect(await pagerNumbers(page)).toEqual(['1']);
    }
    await tabs.first().click();
    await expect.poll(() => recordRows(page).count()).toBe(6);
    await page.close();
  });

  it.each([
    { theme: 'dark' as const, canvas: 'rgb(6, 8, 19)', surface: 'rgb(35, 36, 50)', text: 'rgb(255, 255, 255)', light: false },
    { theme: 'light' as const, canvas: 'rgb(231, 238, 247)', surface: 'rgb(248, 251, 255)', text: 'rgb(20, 32, 51)', light: true },
  ])('the $theme theme colours the page, its panels and the records', async ({ theme, canvas, surface, text, light }) => {
    const page = await openSignedIn(world, '/member', { theme });
    await searched(page);
    expect(await page.locator('.member-page').evaluate((el) => el.classList.contains('is-light'))).toBe(light);
    expect(await stylesOf(page, '.member-page', ['background-color', 'color'])).toEqual({ 'background-color': canvas, color: text });
    expect((await stylesOf(page, '.member-sidebar', ['background-color']))['background-color']).toBe(surface);
    expect((await stylesOf(page, '.member-workspace', ['background-color']))['background-color']).toBe(surface);
    expect((await stylesOf(page, '.member-records .el-table__body td', ['color']))['color']).toBe(text);
    await page.close();
  });

  it('follows the dock’s theme switch at once', async () => {
    const page = await openSignedIn(world, '/member');
    await page.locator('.member-page').waitFor();
    const canvas = () => stylesOf(page, '.member-page', ['background-color']).then((s) => s['background-color']);
    expect(await canvas()).toBe('rgb(6, 8, 19)');
    await page.getByRole('button', { name: '浅色主题' }).click();
    await expect.poll(canvas).toBe('rgb(231, 238, 247)');
    await page.getByRole('button', { name: '深色主题' }).click();
    await expect.poll(canvas).toBe('rgb(6, 8, 19)');
    await page.close();
  });

  it('keeps its layout at the narrow-window breakpoints', async () => {
    const page = await openSignedIn(world, '/member', { width: 1400, height: 800 });
    await page.locator('.member-page').waitFor();
    const cases = [
      { width: 1400, columns: 2, first: '470px', gap: '12px', tools: '140px' },
      { width: 1180, columns: 2, first: '380px', gap: '12px', tools: '140px' },
      { width: 900, columns: 1, first: null, gap: '12px', tools: '110px' },
      { width: 620, columns: 1, first: null, gap: '8px', tools: '100px' },
    ];
    for (const { width, columns, first, gap, tools } of cases) {
      await page.setViewportSize({ width, height: 800 });
      const grid = await stylesOf(page, '.member-page', ['grid-template-columns', 'gap']);
      const cols = grid['grid-template-columns'].split(' ');
      expect(cols.length, `${width} px`).toBe(columns);
      if (first) expect(cols[0], `${width} px`).toBe(first);
      expect(grid.gap, `${width} px`).toBe(gap);
      expect((await stylesOf(page, '.member-tool', ['min-height']))['min-height'], `${width} px`).toBe(tools);
    }
    await page.close();
  });
});
