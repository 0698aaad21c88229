// Whether the light controller is there, as staff see it in the real window: the dock's "灯控"
// mark beside the socket's indicator follows the stand-in light device on a pseudo-terminal as it
// is unplugged and plugged in again, and a light command that cannot be written while it is away
// is said in a warning toast.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BUILD_DIR, Driver, makeHome, pageBackendArgs, until } from './lib/program';
import { signIn, UserPage } from './lib/page';
// @ts-expect-error plain JavaScript helper shared with the benchmark
import { SerialDevice } from './lib/serial-device.mjs';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';

interface Backend {
  url: string;
  api: { push(data: unknown): number; sockets(): unknown[] };
  close(): Promise<void>;
}

describe('the light mark in the real window', () => {
  const home = makeHome();
  let backend: Backend;
  let device: SerialDevice;
  let driver: Driver;
  let page: UserPage;

  /** The mark's state and the socket indicator's own text, as the page shows them. */
  const dock = () =>
    page.run<{ mark: string | null; label: string | null; text: string; socket: string; dots: number; beside: boolean }>(
      `const mark = document.querySelector('.dock-status > .light-link');
       const account = document.querySelector('.dock-status > .dock-account');
       return {
         mark: mark && mark.getAttribute('data-state'),
         label: mark && mark.getAttribute('aria-label'),
         text: mark ? mark.textContent.trim() : '',
         socket: account ? account.querySelector('.dock-account__text').textContent : '',
         dots: account ? account.querySelectorAll('.connect-dot').length : 0,
         beside: !!mark && !!account && !account.contains(mark) && account.nextElementSibling === mark,
       };`,
    );
  const markReads = (state: string, ms = 20_000) =>
    until(`the light mark to read ${state}`, async () => ((await dock()).mark === state ? dock() : undefined), ms);

  beforeAll(async () => {
    backend = await startBackend({ port: 0, demo: true });
    device = new SerialDevice(BUILD_DIR);
    await device.ready();
    driver = await Driver.start(home.env);
    page = new UserPage(await driver.session([...device.args, ...pageBackendArgs(backend.url)]));
    await until('the login screen', async () => (await page.path()) === '/login');
    await signIn(page, 'demo', 'demo123');
    await until('the table floor', async () => (await page.path()) === '/overview');
    await until('the page socket', async () => backend.api.sockets().length > 0);
  });

  afterAll(async () => {
    await page?.session.closeWindow();
    await page?.session.end();
    driver?.stop();
    await device?.stop();
    await backend?.close();
    home.dispose();
  });

  it('reads connected beside the socket\'s indicator, which keeps its own text and dot', async () => {
    const shown = await markReads('connected');
    expect(shown).toMatchObject({ label: '灯控已连接', text: '灯控', socket: ' 已连接', dots: 1, beside: true });
    expect(await page.displayed(await page.shown('.light-link'))).toBe(true);
  });

  it.each([
    { width: 1440, beside: true },
    { width: 1281, beside: true },
    { width: 1280, beside: false },
    { width: 1000, beside: false },
  ])('stays within the status cell and the dock at $width px, clear of the socket\'s indicator', async ({ width, beside }) => {
    await page.resize(width, 800);
    type Box = { left: number; right: number; top: number; bottom: number };
    const boxes = await page.run<{ cell: Box; dock: Box; text: Box; dot: Box; account: Box; theme: Box }>(
      `const box = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
       return { cell: box('.dock-status'), dock: box('.bottom-dock'), text: box('.light-link__text'), dot: box('.light-link__dot'),
                account: box('.dock-account'), theme: box('.theme-toggle') };`,
    );
    const seen = JSON.stringify(boxes);
    const across = (inner: Box, outer: Box) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
    const down = (inner: Box, outer: Box) => inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
    const apart = (a: Box, b: Box) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
    for (const part of [boxes.text, boxes.dot, boxes.theme, boxes.account]) {
      expect(across(part, boxes.cell), seen).toBe(true);
      expect(down(part, boxes.dock), seen).toBe(true);
    }
    for (const part of [boxes.text, boxes.dot]) {
      expect(apart(part, boxes.account), seen).toBe(true);
      expect(apart(part, boxes.theme), seen).toBe(true);
    }
    // in its row beside the indicator where the cell has room, under it where it has not
    expect(boxes.text.left >= boxes.account.right, seen).toBe(beside);
    await page.resize(1440, 900);
  });

  it('reads not connected once the device is unplugged, and says so of a command it cannot write', async () => {
    await page.recordToasts();
    await device.control('unplug');
    const shown = await markReads('disconnected', 10_000);
    expect(shown).toMatchObject({ label: '灯控未连接', text: '灯控', socket: ' 已连接', dots: 1, beside: true });

    // The program's write waits its 15 s for the link, then gives up: one warning for staff.
    backend.api.push({ type: 'dimmer', data: { id: 'away-1', com: 'a0 07 01 a8', mode: 'COM' } });
    await page.toast('灯控命令未发出：命令 a0 07 01 a8（串口未连接: 未发现可用串口）', 40_000);
  }, 90_000);

  it('reads connected again once the device is plugged back in', async () => {
    await device.control('plug');
    // the native monitor finds the device again within its 5 s round
    const shown = await markReads('connected', 20_000);
    expect(shown).toMatchObject({ label: '灯控已连接', socket: ' 已连接', dots: 1, beside: true });
  });
});
