// Signing in through the real page in chromium against the stand-in back end.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { messageBoxes, submitLogin, toastTexts, waitForToast } from './lib/page';
import { motionEnded } from './lib/motion';

let world: World;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  world = await startWorld();
});
afterAll(async () => {
  await world?.close();
});
// A fresh browser context (storage, service worker, network state) for every case.
beforeEach(async () => {
  await world.control.reset();
  await context?.close().catch(() => {});
  context = await world.newContext();
  page = await context.newPage();
});

const storage = (p: Page) =>
  p.evaluate(() => ({
    token: localStorage.getItem('access_token'),
    user: localStorage.getItem('auth_user'),
    profile: localStorage.getItem('admin_profile'),
    stadium: localStorage.getItem('stadium_id'),
  }));
const pathOf = (p: Page) => {
  const u = new URL(p.url());
  return u.pathname + u.search + u.hash;
};

describe('sign in', () => {
  it('with one venue lands on the address asked for', async () => {
    const target = '/order?tab=open&page=2#list';
    await page.goto(`${world.pageUrl}/login?redirect=${encodeURIComponent(target)}`);
    await expect.poll(() => page.locator('.login-tips').innerText()).toContain('stadium_id：0');
    await submitLogin(page, 'demo', 'demo123');
    await page.waitForURL((u) => u.pathname === '/order');
    expect(new URL(page.url()).origin).toBe(world.pageUrl);
    expect(pathOf(page)).toBe(target);

    const s = await storage(page);
    expect(s.token).toMatch(/^tok-/);
    expect(s.stadium).toBe('101');
    expect(JSON.parse(s.user!)).toMatchObject({ id: '1', username: 'demo', nickname: '演示管理员', role: 'admin' });

    const [login] = await world.control.requests('/admin/login');
    expect(login.method).toBe('POST');
    expect(login.body).toMatchObject({ stadium_id: '0', account: 'demo', password: 'demo123', device_type: 101 });
    expect(login.body.device_id).toMatch(/^[1-9]\d{7}$/);
    expect(login.headers.token).toBeUndefined();
    const [profile] = await world.control.requests('/admin/profile');
    expect(profile.headers.token).toBe(s.token);
    expect(profile.headers.authorization).toBe(`Bearer ${s.token}`);
    // Replaced, not pushed: going back does not return to the login screen.
    await page.goBack().catch(() => {});
    expect(new URL(page.url()).pathname).not.toBe('/login');
  });

  it.each([
    {
      name: 'venue list in "list", standard fields',
      form: 'list',
      venues: [
        { stadium_id: 201, stadium_name: '一号店', address: '东街 1 号' },
        { stadium_id: 202, stadium_name: '<b>二号店</b>', address: '西街 2 号' },
      ],
      names: ['一号店', '<b>二号店</b>'],
      pick: 1,
      key: '202',
    },
    {
      name: 'data is the list, fallback fields',
      form: 'array',
      venues: [
        { id: 7, name: '七号店' },
        { stadiumId: 8, shopName: '八号店', stadium_address: '八号路' },
        { stadium_id: 9 },
      ],
      names: ['七号店', '八号店', '9'],
      pick: 2,
      key: '9',
    },
  ])('with the venue choice: $name', async ({ form, venues, names, pick, key }) => {
    await world.control.setState({
      authListForm: form,
      authTokenField: 'access_token',
      authStadiumField: 'stadiumId',
      authAccounts: [
        {
          account: 'chain',
          password: 'chain123',
          admin: { id: 5, account: 'chain', name: '', root: 0 },
          permissions: ['overview:read', 'order:read'],
          stadiums: venues,
        },
      ],
    });
    await page.goto(`${world.pageUrl}/login`);
    await submitLogin(page, 'chain', 'chain123');
    const dialog = page.locator('.el-dialog').filter({ hasText: '选择登录店铺' });
    await dialog.waitFor({ state: 'visible' });
    await waitForToast(page, '该账号关联多个店铺，请选择登录店铺');
    expect(await dialog.locator('.stadium-name').allTextContents()).toEqual(names);
    expect(await dialog.locator('.stadium-name b').count()).toBe(0);
    expect(await dialog.locator('.el-radio.is-checked .stadium-name').innerText()).toBe(names[0]);

    // Cancelling signs nobody in; "登录" asks again with venue "0".
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });
    expect((await storage(page)).token).toBeNull();
    await page.locator('.login-submit').click();
    await dialog.waitFor({ state: 'visible' });

    await dialog.locator('.stadium-list .el-radio').nth(pick).click();
    await dialog.getByRole('button', { name: '确认登录' }).click();
    await page.waitForURL((u) => u.pathname === '/overview');
    expect(pathOf(page)).toBe('/overview');
    const s = await storage(page);
    expect(s.stadium).toBe(key);
    expect(JSON.parse(s.user!)).toMatchObject({ username: 'chain', nickname: 'chain', role: 'regular' });

    const logins = await world.control.requests('/admin/login');
    expect(logins.map((r) => r.body.stadium_id)).toEqual(['0', '0', key]);
    expect(new Set(logins.map((r) => r.body.device_id)).size).toBe(1);
    expect(logins.every((r) => r.body.account === 'chain' && r.body.password === 'chain123')).toBe(true);
  });

  it('an empty field warns and sends nothing', async () => {
    await page.goto(`${world.pageUrl}/login`);
    await page.getByPlaceholder('请输入账号').fill('demo');
    await page.locator('.login-submit').click();
    await waitForToast(page, '请输入账号和密码');
    expect(await world.control.requests('/admin/login')).toEqual([]);
  });
});

describe('refusals and failures', () => {
  it('a wrong password shows the back end message and stays signed out', async () => {
    await page.goto(`${world.pageUrl}/login`);
    await submitLogin(page, 'demo', 'not-the-password');
    await waitForToast(page, '账号或密码错误');
    expect(new URL(page.url()).pathname).toBe('/login');
    expect(await storage(page)).toEqual({ token: null, user: null, profile: null, stadium: null });
  });

  it('a back-end message containing HTML shows literally', async () => {
    const msg = '<img src=x onerror="window.__injected=1"><b>账号已锁定</b>';
    await world.control.script({ method: 'POST', path: '/admin/login', body: { code: 0, msg, data: null } });
    await page.goto(`${world.pageUrl}/login`);
    await submitLogin(page, 'demo', 'demo123');
    const html = await waitForToast(page, msg);
    expect(html).not.toContain('<b>');
    expect(await page.locator('.el-message img, .el-message b').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __injected?: number }).__injected)).toBeUndefined();
  });

  it('a refused profile returns to the login screen with the message and no stored token', async () => {
    await world.control.script({ method: 'GET', path: '/admin/profile', body: { code: 0, msg: '账号已停用', data: null }, times: 0 });
    await page.goto(`${world.pageUrl}/login`);
    await submitLogin(page, 'demo', 'demo123');
    await waitForToast(page, '账号已停用');
    expect(new URL(page.url()).pathname).toBe('/login');
    expect((await storage(page)).token).toBeNull();

    // A stored token whose profile the back end refuses: back to the login screen, not a blank window.
    await page.evaluate(() => localStorage.setItem('access_token', 'tok-stale-but-known'));
    await page.goto(`${world.pageUrl}/overview`);
    await page.waitForURL((u) => u.pathname === '/login');
    await waitForToast(page, '账号已停用');
    expect((await storage(page)).token).toBeNull();
    await page.locator('.login-submit').waitFor({ state: 'visible' });
  });

  it.each([
    { choice: '重试', path: '/order', token: true },
    { choice: '退出登录', path: '/login', token: false },
  ])('an unreachable profile offers to try again or log out: $choice', async ({ choice, path, token }) => {
    await page.goto(`${world.pageUrl}/login`);
    await submitLogin(page, 'demo', 'demo123');
    await page.waitForURL((u) => u.pathname === '/overview');
    await page.evaluate(() => localStorage.removeItem('admin_profile'));
    await world.control.script({ method: 'GET', path: '/admin/profile', drop: true, times: 0 });
    await page.goto(`${world.pageUrl}/order`);
    const box = messageBoxes(page).filter({ hasText: '用户资料加载失败' });
    await box.waitFor({ state: 'visible' });
    await waitForToast(page, '请求失败，请稍后再试');
    await world.control.unscript();
    expect(await box.locator('button').allInnerTexts()).toEqual(expect.arrayContaining(['重试', '退出登录']));
    await box.getByRole('button', { name: choice }).click();
    await page.waitForURL((u) => u.pathname === path);
    expect(Boolean((await storage(page)).token)).toBe(token);
    expect((await world.control.requests('/admin/logout')).length).toBe(token ? 0 : 1);
  });

  it('a 500 is resent twice, then shows one toast with the back end\'s own text', async () => {
    await world.control.script({ method: 'POST', path: '/admin/login', status: 500, body: { code: 500, msg: '服务器繁忙' }, times: 0 });
    await page.goto(`${world.pageUrl}/login`);
    await submitLogin(page, 'demo', 'demo123');
    await waitForToast(page, '服务器繁忙');
    await page.locator('.login-submit:not(.is-loading)').waitFor();
    expect(await toastTexts(page)).toEqual(['服务器繁忙']);
    const sends = await world.control.requests('/admin/login');
    expect(sends).toHaveLength(3);
    const gaps = sends.slice(1).map((r, i) => r.time - sends[i].time);
    expect(gaps[0]).toBeGreaterThanOrEqual(650);
    expect(gaps[1]).toBeGreaterThanOrEqual(1350);
  });

  it('an offline browser shows one network alert, for the event and the failed request alike', async () => {
    await page.goto(`${world.pageUrl}/login`);
    await page.locator('.login-submit').waitFor();
    await context.setOffline(true);
    const box = messageBoxes(page).filter({ hasText: '当前网络已断开' });
    await box.waitFor({ state: 'visible' });
    expect(await box.locator('.el-message-box__title').innerText()).toBe('网络提示');
    expect(await box.locator('.el-message-box__headerbtn').count()).toBe(0);

    // A sign-in while offline fails for good after its resends and adds no second box.
    await page.evaluate(() => {
      const input = (sel: string) => document.querySelector<HTMLInputElement>(sel)!;
      const set = (el: HTMLInputElement, v: string) => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set(input('input[placeholder="请输入账号"]'), 'demo');
      set(input('input[placeholder="请输入密码"]'), 'demo123');
      document.querySelector<HTMLButtonElement>('.login-submit')!.click();
    });
    // the alert says it: no toast beside it, in no language
    await page.locator('.login-submit.is-loading').waitFor({ state: 'attached' });
    await page.locator('.login-submit.is-loading').waitFor({ state: 'detached' });
    await page.evaluate(motionEnded);
    expect(await toastTexts(page)).toEqual([]);
    expect(await messageBoxes(page).count()).toBe(1);

    // Back online, the alert stays until confirmed: once the page has had its "online" event
    // (its own listener, there from the start, runs before this one) and is still, it is open.
    type Waiting = { __online?: Promise<void> };
    await page.evaluate(() => {
      (window as Waiting).__online = new Promise<void>((resolve) => addEventListener('online', () => resolve(), { once: true }));
    });
    await context.setOffline(false);
    await page.evaluate(() => (window as Waiting).__online);
    await page.evaluate(motionEnded);
    expect(await box.isVisible()).toBe(true);
    await box.getByRole('button', { name: '确认' }).click();
    await box.waitFor({ state: 'hidden' });
  });
});

describe('login expiry', () => {
  it.each([
    { name: 'envelope code 401', expiry: 'code' },
    { name: 'HTTP 401', expiry: 'status' },
  ])('$name loads the exact expiry address as a new page and comes back after signing in', async ({ expiry }) => {
    await world.control.setState({ authExpiry: expiry });
    const here = '/overview?tab=2&q=a%20b#frag';
    await page.goto(`${world.pageUrl}/login`);
    await page.evaluate(() => localStorage.setItem('access_token', 'tok-expired'));
    const loads: string[] = [];
    let loadedAt = '';
    page.on('load', () => loads.push(new URL(page.url()).pathname));
    // the address the expiry loaded, as requested (the screen then drops `reason` from it)
    page.on('request', (r) => {
      if (!loadedAt && r.isNavigationRequest() && new URL(r.url()).pathname === '/login') loadedAt = r.url();
    });
    await page.goto(`${world.pageUrl}${here}`, { waitUntil: 'commit' });
    await page.waitForURL((u) => u.pathname === '/login');
    await expect.poll(() => loads).toEqual(['/overview', '/login']);
    expect(loadedAt).toBe(`${world.pageUrl}/login?reason=expired&redirect=${encodeURIComponent(here)}`);
    expect(await storage(page)).toEqual({ token: null, user: null, profile: null, stadium: null });
    // The login screen says why, once: the reason leaves the address, the way back stays.
    await waitForToast(page, '登录已过期，请重新登录');
    await page.waitForURL((u) => !u.searchParams.has('reason'));
    expect(new URL(page.url()).searchParams.get('redirect')).toBe(here);
    expect((await toastTexts(page)).filter((t) => t === '登录已过期，请重新登录')).toHaveLength(1);
    await page.reload();
    await page.locator('.login-submit').waitFor();
    await page.evaluate(motionEnded);
    expect(await toastTexts(page)).toEqual([]);

    await submitLogin(page, 'demo', 'demo123');
    await page.waitForURL((u) => u.pathname === '/overview');
    expect(pathOf(page)).toBe(here);
    expect(loads).toHaveLength(3);
  });

  it('a request that expires at the login screen reloads nothing', async () => {
    await page.goto(`${world.pageUrl}/login?redirect=%2Forder`);
    await world.control.script({ method: 'POST', path: '/admin/login', body: { code: 401, msg: '令牌失效', data: null } });
    await page.evaluate(() => ((window as { __marker?: number }).__marker = 1));
    await submitLogin(page, 'demo', 'demo123');
    await waitForToast(page, '令牌失效');
    expect(pathOf(page)).toBe('/login?redirect=%2Forder');
    expect(await page.evaluate(() => (window as { __marker?: number }).__marker)).toBe(1);
    expect(await toastTexts(page)).not.toContain('登录已过期，请重新登录');
  });
});

describe('redirect after sign-in', () => {
  it.each([
    '//127.0.0.1:9/steal',
    '/\\127.0.0.1:9/steal',
    'http://127.0.0.1:9/steal',
    'javascript:alert(1)',
    '/\t/127.0.0.1:9/steal',
  ])('%j stays on our origin', async (redirect) => {
    await page.goto(`${world.pageUrl}/login?redirect=${encodeURIComponent(redirect)}`);
    await submitLogin(page, 'demo', 'demo123');
    await page.waitForURL((u) => u.pathname === '/overview');
    expect(new URL(page.url()).origin).toBe(world.pageUrl);
    expect(pathOf(page)).toBe('/overview');
  });
});
