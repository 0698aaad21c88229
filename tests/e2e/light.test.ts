// The light controller on the browser's Web Serial fallback, in chromium against the stand-in:
// what staff see of the "连接串口" box when the signed-in screen goes away under it.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startWorld, type World } from './lib/harness';
import { until } from './lib/until';
import { storeSession } from './lib/page';

let world: World;

const TOKEN = 'tok-light';
const USER = { id: '7', username: 'li', nickname: '小李', role: 'admin', permissions: ['overview:read'] };
const PROFILE = { admin: { id: 7, account: 'li', name: '小李', root: 1 }, permissions: [{ url: 'overview:read' }], stadium: { id: 101 } };

beforeAll(async () => {
  world = await startWorld();
}, 60_000);
afterAll(async () => {
  await world?.close();
});
beforeEach(async () => {
  await world.control.reset();
  await world.control.setState({ sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } }, tableTypes: [], tables: [] });
});

describe('the connect box of the browser serial fallback', { timeout: 120_000 }, () => {
  it('a logout while "连接串口" is open closes the box as a refusal: nothing stays on the login screen, nothing is decided', async () => {
    const page = await (await world.newContext()).newPage();
    await page.addInitScript(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: '101' });
    await page.goto(world.pageUrl + '/overview');
    expect(await page.evaluate(() => 'serial' in navigator)).toBe(true);
    await until(() => world.control.sockets(), (s) => s.length === 1, 'the socket');
    await world.control.push({ type: 'dimmer', data: { com: '01 02', mode: 'COM', id: 5 } });
    const box = page.locator('.el-message-box', { hasText: '检测到当前为浏览器环境，是否连接串口灯控设备？' });
    await box.waitFor();
    expect(await box.locator('.el-message-box__title').innerText()).toBe('连接串口');
    // the box's mask lies over the dock: the logout is asked for from the page itself (as a
    // logout in another part of the page, or an expired session, would come)
    await page.evaluate(() => (document.querySelector('.dock-user') as HTMLElement).click());
    const logout = page.locator('.el-dropdown-menu__item', { hasText: '退出登录' });
    await logout.waitFor({ state: 'attached' });
    await logout.evaluate((el) => (el as HTMLElement).click());
    await page.waitForURL((u) => u.pathname === '/login', { timeout: 15_000 });
    await box.waitFor({ state: 'hidden' });
    // closed by the stop, not declined by staff: the next signed-in screen may ask again
    expect(await page.evaluate(() => sessionStorage.getItem('light_web_serial_decision'))).toBeNull();
    // and no reply went back for the dropped command
    expect((await world.control.frames()).filter((f: { data?: { type?: string } }) => f.data?.type === 'dimmer_status')).toEqual([]);
  });
});
