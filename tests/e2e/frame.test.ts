// The application frame in chromium against the stand-in back end: the live socket and its
// indicator, the message centre, heartbeat and reconnection under a controlled clock, themes and
// breakpoints, and logout.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import http from 'node:http';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { Control, launchChromium, startBackendAndPage, type Backend } from './lib/harness';
import { until } from './lib/until';
import { storeSession, submitLogin } from './lib/page';
import { motionEnded } from './lib/motion';
import { socketsSeen, watchSockets } from './lib/sockets';
import { DIST_DIR } from './lib/harness';
import { builtFiles } from './lib/builds';

/** How the page's origin answers: normally, with an error page, or not at all. */
type OriginMode = 'up' | 'error' | 'down';

/**
 * Files of the page the origin does not hand out (all else as `mode` says): a 404, or the page
 * itself as a program answers a path it holds no file for.
 */
interface Withheld {
  path: RegExp;
  answer: '404' | 'page';
}

interface FrameWorld {
  backend: Backend;
  control: Control;
  pageUrl: string;
  browser: Browser;
  origin: { mode: OriginMode; withheld: Withheld | null };
  newContext(options?: { serviceWorkers?: 'allow' | 'block' }): Promise<BrowserContext>;
  closeContexts(): Promise<void>;
  close(): Promise<void>;
}

/**
 * The stand-in, the built page behind a small pass-through server (so a test can take the
 * page's origin down or make it answer errors), and chromium.
 */
async function startFrameWorld(): Promise<FrameWorld> {
  const { backend, stat } = await startBackendAndPage();
  const target = new URL(stat.url);
  const origin = { mode: 'up' as OriginMode, withheld: null as Withheld | null };
  const front = http.createServer((req, res) => {
    if (origin.mode === 'down') return req.socket.destroy();
    if (origin.mode === 'error') {
      res.writeHead(503, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end('<!doctype html><title>error</title><p id="origin-error">维护中</p>');
    }
    const withheld = origin.withheld && origin.withheld.path.test(new URL(req.url!, 'http://x').pathname);
    if (withheld && origin.withheld!.answer === '404') {
      res.writeHead(404);
      return res.end();
    }
    const up = http.request(
      { host: target.hostname, port: target.port, path: withheld ? '/index.html' : req.url, method: req.method, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode || 502, answer.headers);
        answer.pipe(res);
      },
    );
    up.on('error', () => req.socket.destroy());
    req.pipe(up);
  });
  await new Promise<void>((r) => front.listen(0, '127.0.0.1', r));
  const address = front.address() as { port: number };
  const browser = await launchChromium();
  const contexts: BrowserContext[] = [];
  return {
    backend,
    control: new Control(backend.url),
    pageUrl: `http://127.0.0.1:${address.port}`,
    browser,
    origin,
    async newContext(options = {}) {
      const c = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN', ...options });
      contexts.push(c);
      return c;
    },
    async closeContexts() {
      for (const c of contexts.splice(0)) await c.close().catch(() => {});
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      front.closeAllConnections?.();
      await new Promise((r) => front.close(r));
      await stat.close();
      await backend.close();
    },
  };
}

let world: FrameWorld;

const USER = { id: '7', username: 'li', nickname: '小李', role: 'regular', permissions: [] as string[] };
const PROFILE = { admin: { id: 7, account: 'li', name: '小李', root: 0 }, permissions: [], stadium: { id: 12 } };

/** Opens the login page (no token yet), stores a login, then loads `path`. */
async function signedIn(
  path = '/stock',
  opts: { clock?: boolean; width?: number; theme?: string; serviceWorkers?: 'allow' | 'block' } = {},
): Promise<Page> {
  const context = await world.newContext({ serviceWorkers: opts.serviceWorkers });
  const page = await context.newPage();
  if (opts.width) await page.setViewportSize({ width: opts.width, height: 800 });
  if (opts.clock) {
    // The page's time moves only when the test moves it; what its timers did with the sockets
    // is counted in the page.
    await page.addInitScript(watchSockets);
    await page.clock.install({ time: new Date('2026-01-05T09:00:00') });
    await page.clock.pauseAt(new Date('2026-01-05T09:00:01'));
  }
  await page.goto(world.pageUrl + '/login');
  await page.evaluate(storeSession, { token: 'tok-frame', user: USER, profile: PROFILE, stadiumId: '12', theme: opts.theme });
  await page.goto(world.pageUrl + path);
  await page.locator('.qebo-shell').waitFor();
  return page;
}


const socketCount = () => world.control.sockets().then((s) => s.length);
const seen = (page: Page) => page.evaluate(socketsSeen);
const dockState = (page: Page) =>
  page.evaluate(() => ({
    text: document.querySelector('.dock-account')!.textContent!.trim(),
    online: document.querySelector('.connect-dot')!.classList.contains('is-online'),
  }));

beforeAll(async () => {
  world = await startFrameWorld();
});
afterAll(async () => {
  await world?.close();
});
beforeEach(async () => {
  world.origin.mode = 'up';
  world.origin.withheld = null;
  await world.control.reset();
});
afterEach(async () => {
  await world.closeContexts();
  await world.control.closeSockets();
  await until(socketCount, (n) => n === 0, 'the sockets of the last test to close');
});

describe('live socket', () => {
  it('connects with the stored token and shows connected only once open', async () => {
    const page = await signedIn();
    const sockets = await until(() => world.control.sockets(), (s) => s.length === 1, 'the socket');
    expect(sockets[0].token).toBe('tok-frame');
    expect(new URL(sockets[0].url, 'ws://x').pathname).toBe('/socket');
    await page.locator('.connect-dot.is-online').waitFor();
    expect(await dockState(page)).toEqual({ text: '已连接', online: true });
  });

  it('reads "未连接" with a red dot from the start while no socket has opened', async () => {
    await world.control.refuseSockets(true);
    const page = await signedIn('/stock', { clock: true });
    expect(await dockState(page)).toEqual({ text: '未连接', online: false });
    await world.control.refuseSockets(false);
    await page.clock.runFor(1200);
    await page.locator('.connect-dot.is-online').waitFor();
    expect(await dockState(page)).toEqual({ text: '已连接', online: true });
  });

  it('lists a "message" push in the message centre as literal text', async () => {
    const page = await signedIn();
    await until(socketCount, (n) => n === 1, 'the socket');
    await page.locator('.connect-dot.is-online').waitFor();
    const title = '<b id="injected">停电</b>';
    const content = '<img src="x" onerror="window.__injected = 1">五号台';
    await world.control.push({ type: 'message', title, content, level: 'warning' });
    await world.control.push({ type: 'table_update', data: { id: 3 } });
    await page.locator('.dock-user').click();
    await page.locator('.el-dropdown-menu__item', { hasText: '消息中心' }).click();
    const item = page.locator('.message-item');
    await item.waitFor();
    expect(await item.count()).toBe(1);
    expect(await item.locator('.message-item__title').textContent()).toBe(title);
    expect(await item.locator('.message-item__content').textContent()).toBe(content);
    expect(await item.locator('.el-tag').textContent()).toContain('预警');
    expect(await page.locator('.message-center__toolbar').textContent()).toContain('未读 1 条');
    expect(await page.evaluate(() => [!!document.getElementById('injected'), (window as any).__injected])).toEqual([
      false,
      undefined,
    ]);
    await item.click();
    expect(await page.locator('.message-item.is-unread').count()).toBe(0);
    expect(await page.locator('.message-center__toolbar').textContent()).toContain('未读 0 条');
  });

  it('a server-side close turns the dot red and the text to "未连接"; the client comes back', async () => {
    const page = await signedIn('/stock', { clock: true });
    await until(socketCount, (n) => n === 1, 'the socket');
    await page.locator('.connect-dot.is-online').waitFor();
    await world.control.closeSockets(1011);
    await page.locator('.connect-dot:not(.is-online)').waitFor();
    expect(await dockState(page)).toEqual({ text: '未连接', online: false });
    await page.clock.runFor(1200);
    await until(socketCount, (n) => n === 1, 'the reconnection');
    await page.locator('.connect-dot.is-online').waitFor();
    expect(await dockState(page)).toEqual({ text: '已连接', online: true });
  });
});

describe('heartbeat and reconnection under a controlled clock', () => {
  it('sends "PING" every 50 s while open', async () => {
    const page = await signedIn('/stock', { clock: true });
    await until(socketCount, (n) => n === 1, 'the socket');
    await page.locator('.connect-dot.is-online').waitFor();
    const pings = async () => (await world.control.frames()).filter((f) => f.text === 'PING').length;
    const pingsSent = async () => (await seen(page)).sent.filter((t) => t === 'PING').length;
    await page.clock.runFor(49_000);
    expect(await pingsSent()).toBe(0);
    await page.clock.runFor(1_000);
    expect(await pingsSent()).toBe(1);
    await until(pings, (n) => n === 1, 'the first PING');
    await page.clock.runFor(50_000);
    expect(await pingsSent()).toBe(2);
    await until(pings, (n) => n === 2, 'the second PING');
  });

  it('waits 1.2 s, then 2.4 s between attempts while the back end refuses', async () => {
    const page = await signedIn('/stock', { clock: true });
    await until(socketCount, (n) => n === 1, 'the socket');
    await page.locator('.connect-dot.is-online').waitFor();
    await world.control.refuseSockets(true);
    await world.control.closeSockets();
    await page.locator('.connect-dot:not(.is-online)').waitFor();
    // the first socket, now closed
    expect(await seen(page)).toMatchObject({ made: 1, closed: 1 });
    // First attempt at 1.2 s: refused, and the page has seen it fail before the back end takes
    // sockets again.
    await page.clock.runFor(1_199);
    expect((await seen(page)).made).toBe(1);
    await page.clock.runFor(1);
    expect((await seen(page)).made).toBe(2);
    await until(() => seen(page), (s) => s.closed === 2, 'the refused attempt to fail');
    await world.control.refuseSockets(false);
    // Second attempt 2.4 s after the first one's failure.
    await page.clock.runFor(2_300);
    expect((await seen(page)).made).toBe(2);
    await page.clock.runFor(100);
    expect((await seen(page)).made).toBe(3);
    await until(socketCount, (n) => n === 1, 'the second attempt');
    await page.locator('.connect-dot.is-online').waitFor();
  });
});

describe('after the counted attempts', () => {
  it('keeps trying every 9.6 s and at once on "online" while a token is stored', async () => {
    const page = await signedIn('/stock', { clock: true });
    await until(socketCount, (n) => n === 1, 'the socket');
    await page.locator('.connect-dot.is-online').waitFor();
    let attempts = 0;
    let ended = 0;
    page.on('websocket', (ws) => {
      attempts++;
      ws.on('close', () => ended++);
      ws.on('socketerror', () => {});
    });
    await world.control.refuseSockets(true);
    await world.control.closeSockets();
    await page.locator('.connect-dot:not(.is-online)').waitFor();
    // Ten refused attempts: the eight counted ones and two more at the last interval.
    for (let i = 1; i <= 10; i++) {
      await page.clock.runFor(9_600);
      await until(async () => [attempts, ended], ([a, e]) => a === i && e === i, `attempt ${i} to fail`);
    }
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await until(async () => attempts, (a) => a === 11, 'the attempt on "online"');
    await until(async () => ended, (e) => e === 11, 'that attempt to fail');
    await world.control.refuseSockets(false);
    await page.clock.runFor(9_599);
    // the first socket and the eleven attempts
    expect((await seen(page)).made).toBe(12);
    await page.clock.runFor(1);
    expect((await seen(page)).made).toBe(13);
    await until(socketCount, (n) => n === 1, 'the socket to come back');
    await page.locator('.connect-dot.is-online').waitFor();
  });
});

describe('themes and breakpoints', () => {
  it('the theme toggle persists across a reload', async () => {
    const page = await signedIn();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.locator('.theme-toggle').click();
    expect(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('app_theme')])).toEqual([
      'light',
      'light',
    ]);
    await page.reload();
    await page.locator('.qebo-shell.theme-light').waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await page.locator('.theme-toggle').click();
    await page.reload();
    await page.locator('.qebo-shell.theme-dark').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('app_theme'))).toBe('dark');
  });

  const styles = (page: Page) =>
    page.evaluate(() => {
      const css = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      const item = css('.dock-item');
      return {
        columns: css('.bottom-dock').gridTemplateColumns.split(' ').length,
        firstColumn: css('.bottom-dock').gridTemplateColumns.split(' ')[0],
        lastColumn: css('.bottom-dock').gridTemplateColumns.split(' ').slice(-1)[0],
        dockHeight: css('.bottom-dock').height,
        statusShown: css('.dock-status').display !== 'none',
        userShown: css('.dock-user-menu').display !== 'none',
        itemWidth: item.width,
        shellBg: css('.qebo-shell').backgroundColor,
        dockBg: css('.bottom-dock').backgroundColor,
        itemColor: item.color,
        heading: css('.module-page h1').color,
        page: css('.module-page').backgroundColor,
        card: css('.module-card').backgroundColor,
        cardColumns: css('.module-grid').gridTemplateColumns.split(' ').length,
        pagePadding: css('.module-page').paddingLeft,
        headerDirection: css('.module-page__header').flexDirection,
      };
    });

  const DARK = { shellBg: 'rgb(7, 8, 18)', dockBg: 'rgb(38, 41, 55)', itemColor: 'rgb(217, 222, 237)', card: 'rgb(251, 246, 237)' };
  const LIGHT = { shellBg: 'rgb(231, 238, 247)', dockBg: 'rgb(247, 249, 253)', itemColor: 'rgb(38, 52, 77)', card: 'rgb(248, 251, 255)' };
  const INK = 'rgb(19, 25, 54)';

  it.each([
    ['dark', 1440, DARK, { columns: 3, firstColumn: '260px', lastColumn: '180px', statusShown: true, userShown: true, cardColumns: 3 }],
    ['dark', 1280, DARK, { columns: 3, firstColumn: '210px', lastColumn: '140px', statusShown: true, userShown: true, cardColumns: 3 }],
    ['dark', 900, DARK, { columns: 1, dockHeight: '74px', itemWidth: '64px', statusShown: false, userShown: false, cardColumns: 1, pagePadding: '28px' }],
    ['dark', 740, DARK, { columns: 1, itemWidth: '64px', cardColumns: 1, pagePadding: '20px', headerDirection: 'column' }],
    ['light', 1440, LIGHT, { columns: 3, firstColumn: '260px', lastColumn: '180px', statusShown: true, userShown: true, pagePadding: '28px', headerDirection: 'row' }],
    ['light', 1100, LIGHT, { columns: 3, firstColumn: '210px', lastColumn: '140px', statusShown: true, userShown: true, cardColumns: 3 }],
    ['light', 1000, LIGHT, { columns: 3, cardColumns: 1 }],
    ['light', 800, LIGHT, { columns: 1, dockHeight: '74px', itemWidth: '64px', statusShown: false, userShown: false, cardColumns: 1 }],
  ])('%s theme at %i px', async (theme, width, colours, layout) => {
    const page = await signedIn('/stock', { width, theme });
    await page.locator(`.qebo-shell.theme-${theme}`).waitFor();
    const got = await styles(page);
    expect(got).toMatchObject({ ...colours, ...layout, heading: INK, page: 'rgb(255, 255, 255)' });
  });
});

describe('dock entries that do not fit', () => {
  // Between the narrow layout and a width where all ten fit, the menu scrolls sideways; every
  // entry must be reachable from its scroll origin and take a real click there.
  it.each([1000, 1100])('at %i px every one of the ten entries scrolls into view and takes a click', async (width) => {
    // The stand-in knows the stored login, so the screens behind the entries keep it.
    await world.control.setState({ sessions: { 'tok-frame': { account: 'li', stadiumId: '12' } } });
    const page = await signedIn('/stock', { width });
    const keys = await page.locator('.dock-item').evaluateAll((items) => items.map((i) => (i as HTMLElement).dataset.key!));
    expect(keys).toHaveLength(10);
    const overflow = await page.locator('.dock-menu').evaluate((m) => m.scrollWidth > m.clientWidth);
    expect(overflow).toBe(true);
    for (const key of keys) {
      const box = await page.locator(`.dock-item[data-key="${key}"]`).evaluate((item) => {
        item.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const r = item.getBoundingClientRect();
        const m = item.parentElement!.getBoundingClientRect();
        return { inside: r.left >= m.left - 0.5 && r.right <= m.right + 0.5, x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      expect(box.inside, key).toBe(true);
      // A click where the entry is shown, as staff would make it.
      await page.mouse.click(box.x, box.y);
      if (key === 'setting') {
        await page.locator('.more-dialog').waitFor();
        await page.locator('.more-dialog-mask').click({ position: { x: 5, y: 5 } });
        await page.locator('.more-dialog').waitFor({ state: 'detached' });
      } else {
        await page.locator(`.dock-item.is-active[data-key="${key}"]`).waitFor({ timeout: 5000 });
        expect(new URL(page.url()).pathname).toBe(`/${key}`);
      }
    }
  });
});

describe('more menu', () => {
  it.each([
    [1280, { columns: 8, header: '76px', title: '29px', width: '686px' }],
    [700, { columns: 4, header: '62px', title: '24px', width: '660px' }],
  ])('at %i px', async (width, expected) => {
    const page = await signedIn('/stock', { width });
    await page.evaluate(() => (document.querySelector('[data-key="setting"]') as HTMLElement).click());
    await page.locator('.more-dialog').waitFor();
    await page.evaluate(motionEnded);
    const got = await page.evaluate(() => {
      const css = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      return {
        columns: css('.more-dialog__body').gridTemplateColumns.split(' ').length,
        header: css('.more-dialog__header').height,
        title: css('#more-dialog-title').fontSize,
        width: css('.more-dialog').width,
        mask: [css('.more-dialog-mask').position, css('.more-dialog-mask').zIndex, css('.more-dialog-mask').backgroundColor],
        inBody: document.querySelector('.more-dialog-mask')!.parentElement === document.body,
      };
    });
    expect(got).toEqual({ ...expected, mask: ['fixed', '2100', 'rgba(4, 8, 17, 0.7)'], inBody: true });
    await page.locator('.more-dialog-mask').click({ position: { x: 5, y: 5 } });
    await page.locator('.more-dialog').waitFor({ state: 'detached' });
  });
});

describe('a second tap on the more menu while it fades out', () => {
  // The fade is stretched so that, on any machine, the second tap lands on the leaving menu after
  // the first tap's screen has come.
  const SLOW_FADE =
    '.more-dialog-fade-leave-active, .more-dialog-fade-leave-active .more-dialog { transition-duration: 4s !important; }';

  it('"挂账" goes to its screen; "商品管理" tapped on the leaving menu does nothing', async () => {
    const page = await signedIn('/stock');
    await page.addStyleTag({ content: SLOW_FADE });
    await page.locator('.dock-item[data-key="setting"]').click();
    await page.locator('.more-dialog').waitFor();
    await page.evaluate(motionEnded);
    const centre = async (key: string) => {
      const box = (await page.locator(`.more-operation[data-key="${key}"]`).boundingBox())!;
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    const first = await centre('on-account');
    const second = await centre('product-management');
    await page.mouse.click(first.x, first.y);
    await page.waitForURL((u) => u.pathname === '/hang-account');
    // the menu is still there, fading, its entries under the finger
    const leaving = page.locator('.more-dialog-mask.more-dialog-fade-leave-active');
    expect(await leaving.locator('.more-operation[data-key="product-management"]').count()).toBe(1);
    await page.mouse.click(second.x, second.y);
    await page.locator('.more-dialog-mask').waitFor({ state: 'detached', timeout: 15_000 });
    expect(new URL(page.url()).pathname).toBe('/hang-account');
    expect(await page.locator('.dock-item.is-active').evaluateAll((items) => items.map((i) => (i as HTMLElement).dataset.key))).toEqual(['order']);
  });
});

describe('logout', () => {
  it('returns to /login with storage cleared even when the back end is down', async () => {
    const page = await signedIn();
    await until(socketCount, (n) => n === 1, 'the socket');
    await world.control.script({ method: 'POST', path: '/admin/logout', drop: true, times: 0 });
    await page.locator('.dock-user').click();
    await page.locator('.el-dropdown-menu__item', { hasText: '退出登录' }).click();
    await page.waitForURL((u) => u.pathname === '/login', { timeout: 15_000 });
    const stored = await page.evaluate(() =>
      ['access_token', 'auth_user', 'admin_profile', 'stadium_id'].map((k) => localStorage.getItem(k)),
    );
    expect(stored).toEqual([null, null, null, null]);
    await until(socketCount, (n) => n === 0, 'the socket to close');
    expect((await world.control.requests('/admin/logout')).length).toBeGreaterThan(0);
  });
});

describe('signed in through the login screen', () => {
  it('the dock follows the permissions; a redirect to /403 stops the socket and coming back starts it', async () => {
    await world.control.setState({
      authAccounts: [
        {
          account: 'lin',
          password: 'lin-pass-1',
          admin: { id: 9, account: 'lin', name: '林店员', root: 0 },
          permissions: ['overview:read', 'member:read', 'setting:read'],
          stadiums: [{ stadium_id: 101, stadium_name: '一店' }],
        },
      ],
    });
    const context = await world.newContext();
    const page = await context.newPage();
    await page.goto(world.pageUrl + '/member');
    await page.waitForURL((u) => u.pathname === '/login');
    await submitLogin(page, 'lin', 'lin-pass-1');
    await page.waitForURL((u) => u.pathname === '/member');
    expect(await page.title()).toBe('会员 - 栖木计费系统');
    expect(await page.locator('.dock-item').allTextContents()).toEqual(['会员', 'QEBO', '更多']);
    expect((await page.locator('.dock-user').textContent())?.trim()).toBe('林店员');
    const [socket] = await until(() => world.control.sockets(), (s) => s.length === 1, 'the socket');
    expect(Object.keys((await world.control.state()).sessions)).toEqual([socket.token]);

    await page.locator('.dock-item', { hasText: '更多' }).click();
    await page.locator('.more-operation', { hasText: '商品管理' }).click();
    await page.waitForURL((u) => u.pathname === '/403');
    await page.getByText('无权限访问').waitFor();
    await until(socketCount, (n) => n === 0, 'the socket to close with the layout');
    expect(await page.locator('.bottom-dock').count()).toBe(0);

    await page.getByRole('button', { name: '返回概况' }).click();
    await page.waitForURL((u) => u.pathname === '/overview');
    await until(socketCount, (n) => n === 1, 'a new socket');
    await page.locator('.connect-dot.is-online').waitFor();
  });
});

describe('screens loaded with their route', () => {
  const FAILED = '页面加载失败';

  it.each<Withheld['answer']>(['404', 'page'])(
    'a first load whose screen script is answered with %s shows the load-failure screen',
    async (answer) => {
      world.origin.withheld = { path: /^\/assets\/DashboardView-[^/]+\.js$/, answer };
      const context = await world.newContext();
      const page = await context.newPage();
      await page.goto(world.pageUrl + '/login');
      await page.evaluate(storeSession, { token: 'tok-frame', user: USER, profile: PROFILE, stadiumId: '12' });
      await page.goto(world.pageUrl + '/overview?from=test');
      await page.getByText(FAILED).waitFor();
      expect(await page.locator('.table-dashboard').count()).toBe(0);
      expect(await page.getByRole('button', { name: '重新加载' }).isVisible()).toBe(true);
      expect(await page.title()).toBe('概况 - 栖木计费系统');
    },
  );

  it('a first load whose layout script is withheld shows the load-failure screen; "重新加载" once it is back starts the layout and its socket', async () => {
    world.origin.withheld = { path: /^\/assets\/MainLayout-[^/]+\.js$/, answer: 'page' };
    const context = await world.newContext({ serviceWorkers: 'block' });
    const page = await context.newPage();
    await page.goto(world.pageUrl + '/login');
    await page.evaluate(storeSession, { token: 'tok-frame', user: USER, profile: PROFILE, stadiumId: '12' });
    await page.goto(world.pageUrl + '/stock');
    await page.getByText(FAILED).waitFor();
    expect(await page.locator('.bottom-dock').count()).toBe(0);
    expect(await socketCount()).toBe(0);
    world.origin.withheld = null;
    await page.evaluate(() => ((window as unknown as { __samePage: boolean }).__samePage = true));
    await page.getByRole('button', { name: '重新加载' }).click();
    await page.locator('.module-page h1', { hasText: '库存' }).waitFor();
    expect(await page.locator('.bottom-dock').isVisible()).toBe(true);
    await until(socketCount, (n) => n === 1, 'the socket');
    expect(await page.evaluate(() => (window as unknown as { __samePage?: boolean }).__samePage)).toBe(true);
  });

  it('a screen withheld when the dock goes there shows the load-failure screen; reloading once it is back shows the screen', async () => {
    const page = await signedIn('/stock', { serviceWorkers: 'block' });
    world.origin.withheld = { path: /^\/assets\/MemberView-[^/]+\.js$/, answer: '404' };
    await page.locator('.dock-item', { hasText: '会员' }).click();
    await page.getByText(FAILED).waitFor();
    expect(await page.locator('.module-page').count()).toBe(0);
    world.origin.withheld = null;
    await page.getByRole('button', { name: '重新加载' }).click();
    await page.locator('.member-page').waitFor();
    expect(new URL(page.url()).pathname).toBe('/member');
    expect(await page.getByText(FAILED).count()).toBe(0);
  });

  it.each<Withheld['answer']>(['404', 'page'])(
    'a screen refused (%s) fails inside the layout: the dock, the socket and the other screens go on, and "重新加载" loads only that screen',
    async (answer) => {
      // The stand-in knows the stored login, so the floor's reads keep it.
      await world.control.setState({ sessions: { 'tok-frame': { account: 'li', stadiumId: '12' } } });
      // Without the service worker, whose stored copy would answer for the refused script.
      const page = await signedIn('/overview', { serviceWorkers: 'block' });
      await page.locator('.table-dashboard').waitFor();
      const [socket] = await until(() => world.control.sockets(), (s) => s.length === 1, 'the socket');
      await page.locator('.connect-dot.is-online').waitFor();
      // Marks this document: a page load would lose it.
      await page.evaluate(() => ((window as unknown as { __samePage: boolean }).__samePage = true));
      const samePage = () => page.evaluate(() => (window as unknown as { __samePage?: boolean }).__samePage === true);
      const memberScripts: string[] = [];
      page.on('request', (r) => {
        if (/\/assets\/MemberView-[^/]+\.js$/.test(new URL(r.url()).pathname)) memberScripts.push(r.url());
      });

      world.origin.withheld = { path: /^\/assets\/MemberView-[^/]+\.js$/, answer };
      await page.locator('.dock-item', { hasText: '会员' }).click();
      const failure = page.locator('.qebo-stage').getByText(FAILED);
      await failure.waitFor();
      expect(await page.locator('.bottom-dock').isVisible()).toBe(true);
      expect(await page.locator('.dock-item.is-active').evaluateAll((items) => items.map((i) => (i as HTMLElement).dataset.key))).toEqual(['member']);
      expect(await dockState(page)).toEqual({ text: '已连接', online: true });
      // the same socket, still open
      expect((await world.control.sockets()).map((s) => s.id)).toEqual([socket.id]);

      // Another entry still leads to its screen, and back to the failed one fails in place again.
      await page.locator('.dock-item[data-key="stock"]').click();
      await page.locator('.module-page h1', { hasText: '库存' }).waitFor();
      expect(await failure.count()).toBe(0);
      await page.locator('.dock-item', { hasText: '会员' }).click();
      await failure.waitFor();

      // Once the script is served again, "重新加载" shows the screen in this same document.
      world.origin.withheld = null;
      const tried = memberScripts.length;
      await page.getByRole('button', { name: '重新加载' }).click();
      await page.locator('.member-page').waitFor();
      expect(new URL(page.url()).pathname).toBe('/member');
      expect(await failure.count()).toBe(0);
      expect(memberScripts.length).toBeGreaterThan(tried);
      expect(await samePage()).toBe(true);
      expect(await page.locator('.bottom-dock').isVisible()).toBe(true);
      expect((await world.control.sockets()).map((s) => s.id)).toEqual([socket.id]);
      expect(await dockState(page)).toEqual({ text: '已连接', online: true });
    },
  );
});

describe('service worker', () => {
  /** Signs in, waits for the worker to control the page, and reloads once so the page's files are stored. */
  async function controlledPage(path: string) {
    const page = await signedIn(path);
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
    });
    // A page loaded while a worker is active is controlled by it.
    await page.reload();
    await page.locator('.qebo-shell').waitFor();
    expect(await page.evaluate(() => navigator.serviceWorker.controller?.scriptURL)).toBe(world.pageUrl + '/sw.js');
    const stored = await until(
      () =>
        page.evaluate(async () => {
          const names = await caches.keys();
          const cache = await caches.open('dade-app-shell-v3');
          return { names, keys: (await cache.keys()).map((r) => new URL(r.url).pathname) };
        }),
      (s) => s.keys.some((k) => k.endsWith('.js')) && s.keys.some((k) => k.endsWith('.css')),
      'the bundle to be stored',
    );
    return { page, stored };
  }

  it('installs, stores the shell, and an offline load of a route address shows the page', async () => {
    const { page, stored } = await controlledPage('/stock');
    expect(stored.names).toEqual(['dade-app-shell-v3']);
    expect(stored.keys.sort()).toEqual(builtFiles(DIST_DIR));
    expect(stored.keys).not.toContain('/stock');
    world.origin.mode = 'down';
    await page.goto(world.pageUrl + '/report?tab=cards');
    await page.locator('.module-page h1').waitFor();
    expect(await page.locator('.module-page h1').textContent()).toBe('报表');
    expect(await page.locator('.bottom-dock').isVisible()).toBe(true);
  });

  it('with the page\'s server stopped, a screen never visited ("数据") loads from what the worker stored', async () => {
    await world.control.setState({ sessions: { 'tok-frame': { account: 'li', stadiumId: '12' } } });
    const { page } = await controlledPage('/overview');
    await page.locator('.table-dashboard').waitFor();
    world.origin.mode = 'down';
    await page.reload();
    await page.locator('.table-dashboard').waitFor();
    await page.locator('.dock-item', { hasText: '数据' }).click();
    await page.locator('.local-db-page').waitFor({ timeout: 15_000 });
    expect(new URL(page.url()).pathname).toBe('/data');
    expect(await page.getByText('页面加载失败').count()).toBe(0);
  });

  it('an error page from the origin is shown but never becomes the offline copy', async () => {
    const { page } = await controlledPage('/stock');
    world.origin.mode = 'error';
    const answer = await page.goto(world.pageUrl + '/order');
    expect(answer?.status()).toBe(503);
    await page.locator('#origin-error').waitFor();
    world.origin.mode = 'down';
    await page.goto(world.pageUrl + '/app');
    await page.locator('.module-page h1').waitFor();
    expect(await page.locator('.module-page h1').textContent()).toBe('应用');
    expect(await page.locator('#origin-error').count()).toBe(0);
  });
});
