// The frame in the real window when a screen's script cannot be loaded: the test executable
// under WebKitWebDriver, signed in on the floor of the stand-in back end's demo venue. The
// member screen's script is made to fail the way a server without the file answers it (the
// page, as HTML, where the script should be), through the page's own service worker, whose
// stored copy answers for the file in this engine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until } from './lib/program';
import { StaffWindow } from './lib/staffWindow';
import { Control } from '../e2e/lib/harness';

const FAILED = '页面加载失败';
const CACHE = 'dade-app-shell-v3';
const staff = new StaffWindow();
let control: Control;

/** The address of the member screen's script, as the page's entry script names it. */
const memberScript = () =>
  staff.page.run<string | null>(
    `const entry = document.querySelector('script[type="module"][src]').src;
     const name = (await (await fetch(entry)).text()).match(/MemberView-[\\w-]+\\.js/);
     return name ? new URL('/assets/' + name[0], location.href).pathname : null;`,
  );

/** What staff see of the frame: the dock, its lit entry, the socket's text, the failure screen. */
const frameSeen = () =>
  staff.page.run<{ dock: boolean; lit: string[]; socket: string; failed: boolean; sameShell: boolean; samePage: boolean }>(
    `const stage = document.querySelector('.qebo-stage');
     return {
       dock: !!document.querySelector('.bottom-dock') && document.querySelector('.bottom-dock').getBoundingClientRect().height > 0,
       lit: [...document.querySelectorAll('.dock-item.is-active')].map((i) => i.dataset.key),
       socket: (document.querySelector('.dock-account') || { innerText: '' }).innerText.trim(),
       failed: !!stage && stage.innerText.includes(arguments[0]),
       sameShell: document.querySelector('.qebo-shell') === window.__shellSeen,
       samePage: window.__samePage === true,
     };`,
    FAILED,
  );

beforeAll(async () => {
  await staff.open();
  control = new Control(staff.backend!.url);
}, 120_000);
afterAll(async () => {
  await staff.close();
});

describe('a screen whose script cannot be loaded', () => {
  it('fails inside the layout: the dock, the socket and the other screens go on, and "重新加载" loads it in place', async () => {
    const { page } = staff;
    await page.shown('.table-dashboard');
    await page.shown('.connect-dot.is-online');
    const [socket] = await until('the socket', async () => {
      const s = await control.sockets();
      return s.length === 1 ? s : undefined;
    });
    // The page's worker controls the page: what it holds for a file answers for the file.
    await until('the worker to control the page', () => page.run<boolean>('return !!navigator.serviceWorker.controller;'), 30_000);
    const script = await memberScript();
    expect(script).toMatch(/^\/assets\/MemberView-/);
    await page.run(
      `window.__samePage = true; window.__shellSeen = document.querySelector('.qebo-shell');
       const cache = await caches.open(arguments[0]);
       // under every key the worker may keep the file by (its path, with or without a query)
       const keys = (await cache.keys()).filter((r) => new URL(r.url).pathname === arguments[1]).map((r) => r.url);
       for (const key of keys.length > 0 ? keys : [arguments[1]])
         await cache.put(key, new Response('<!doctype html><div id="app"></div>', { headers: { 'Content-Type': 'text/html' } }));`,
      CACHE,
      script,
    );

    await page.click('.dock-item[data-key="member"]');
    await until('the failure screen in the layout', async () => ((await frameSeen()).failed ? true : undefined));
    expect(await frameSeen()).toEqual({ dock: true, lit: ['member'], socket: '已连接', failed: true, sameShell: true, samePage: true });
    expect((await control.sockets()).map((s) => s.id)).toEqual([socket.id]);

    // Another entry leads to its screen; the failed one fails again in place.
    await page.click('.dock-item[data-key="stock"]');
    await page.shown('.module-page');
    expect((await frameSeen()).failed).toBe(false);
    await page.click('.dock-item[data-key="member"]');
    await until('the failure screen again', async () => ((await frameSeen()).failed ? true : undefined));

    // The script is to be had again (the worker fetches it from the program once more):
    // "重新加载" shows the screen in the same document, the layout and its socket as they were.
    await page.run(
      `const cache = await caches.open(arguments[0]);
       for (const r of await cache.keys()) if (new URL(r.url).pathname === arguments[1]) await cache.delete(r);`,
      CACHE,
      script,
    );
    await page.clickButton('重新加载');
    await page.shown('.member-page');
    expect(new URL(await staff.session.url()).pathname).toBe('/member');
    expect(await frameSeen()).toEqual({ dock: true, lit: ['member'], socket: '已连接', failed: false, sameShell: true, samePage: true });
    expect((await control.sockets()).map((s) => s.id)).toEqual([socket.id]);
  });
});
