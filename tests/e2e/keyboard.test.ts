// The keyboard as staff use it, in chromium: the login screen opens on the account field, the
// venue choice takes the arrow keys and Enter, Escape closes the more menu (the floor's dialogs
// and the checkout take no Escape: they close by their button or their mask), and keyboard focus
// shows a ring where a click shows none.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { worldOfFile } from './lib/harness';
import { openDemoFloor } from './lib/demoScreens';
import { DEMO_DIALOGS, dialogAtRest } from './lib/dialogs';
import { submitLogin } from './lib/page';
import { until } from './lib/until';

const world = worldOfFile();

const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return { tag: el?.tagName ?? '', placeholder: el?.getAttribute('placeholder') ?? '', venue: el?.closest('.stadium-option')?.querySelector('.stadium-name')?.textContent ?? '' };
  });

describe('the login screen by keyboard', { timeout: 60_000 }, () => {
  it('opens with the account field focused, and signs in to a venue chosen with the arrows and Enter', async () => {
    await world.control.reset();
    const context = await world.newContext();
    const page = await context.newPage();
    await page.goto(`${world.pageUrl}/login`);
    await until(() => focused(page), (f) => f.placeholder === '请输入账号', 'the account field focused');
    await page.keyboard.type('chain');
    await page.keyboard.press('Tab');
    await page.keyboard.type('chain123');
    await page.keyboard.press('Enter');
    const dialog = page.locator('.el-dialog').filter({ hasText: '选择登录店铺' });
    await dialog.waitFor({ state: 'visible' });
    await until(() => focused(page), (f) => f.venue === '栖木台球（演示店）', 'the first venue focused');
    await page.keyboard.press('ArrowDown');
    expect(await dialog.locator('.el-radio.is-checked .stadium-name').innerText()).toBe('栖木棋牌（二店）');
    await page.keyboard.press('Enter');
    await page.waitForURL((u) => u.pathname === '/overview');
    const logins = await world.control.requests('/admin/login');
    expect(logins.map((r) => r.body.stadium_id)).toEqual(['0', '102']);
    await context.close();
  });
});

/** Escape closes the more menu; the floor's dialogs and the checkout close by their button or their mask only. */
const ESCAPE_CLOSES = ['更多'];
const DIALOGS = DEMO_DIALOGS.filter((d) => ESCAPE_CLOSES.includes(d.title));
const KEPT_OPEN = DEMO_DIALOGS.filter((d) => !ESCAPE_CLOSES.includes(d.title));

describe('Escape', { timeout: 60_000 }, () => {
  it.each(DIALOGS)('closes the "$title" dialog, and only it', async ({ title, path, show }) => {
    const page = await openDemoFloor(world, path);
    await show(page);
    await dialogAtRest(page, title);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: title }).waitFor({ state: 'detached' });
    expect(new URL(page.url()).pathname).toBe(path);
    // nothing else went with it: the dock is there and a second Escape does nothing
    await page.keyboard.press('Escape');
    expect(await page.locator('.bottom-dock').isVisible()).toBe(true);
    await page.context().close();
  });

  it.each(KEPT_OPEN)('leaves the "$title" dialog open', async ({ title, path, show }) => {
    const page = await openDemoFloor(world, path);
    await show(page);
    await dialogAtRest(page, title);
    await page.keyboard.press('Escape');
    // a frame and a task for a handler that would close it
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    expect(await page.getByRole('dialog', { name: title }).isVisible()).toBe(true);
    await page.context().close();
  });
});

describe('the focus ring', { timeout: 60_000 }, () => {
  const outline = (page: Page, selector: string) =>
    page.locator(selector).first().evaluate((el) => {
      const s = getComputedStyle(el);
      return { style: s.outlineStyle, width: s.outlineWidth };
    });

  it('shows on a dock button reached by the keyboard, and not on one clicked', async () => {
    const page = await openDemoFloor(world, '/overview');
    const theme = page.locator('.theme-toggle');
    await theme.click();
    expect((await outline(page, '.theme-toggle')).style).toBe('none');
    await theme.click(); // back to the theme it had
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await until(() => page.evaluate(() => document.activeElement?.classList.contains('theme-toggle')), Boolean, 'the theme button focused by the keyboard');
    expect(await outline(page, '.theme-toggle')).toEqual({ style: 'solid', width: '2px' });
    await page.context().close();
  });
});
