// The table floor in the engine that ships: the test executable in a real window under
// WebKitWebDriver, against the stand-in back end's demo venue. Staff's own steps (sign in, pick
// a tile, open, pause, resume, close, settle, change, merge, time a table, switch the theme) at
// the window widths of the venues' screens, each checked by what the window shows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Driver, makeHome, pageBackendArgs, Session, until } from './lib/program';
import { buttonXPath, hasClass, signIn, UserPage } from './lib/page';
import { Control } from '../e2e/lib/harness';
import { floorLayoutFaults, layoutScript, panelLayoutFaults } from '../e2e/lib/layout';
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
  type FaceEntered,
  type FlipPhase,
  type SelectionFrame,
} from '../e2e/lib/flips';
import { holdClock } from '../e2e/lib/clock';
import { motionEnded } from '../e2e/lib/motion';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';

const home = makeHome();
let backend: { url: string; close(): Promise<void> };
let control: Control;
let driver: Driver;
let session: Session;
let page: UserPage;
let origin = '';
let token = '';

const tile = (id: number) => `.table-tile[data-table-id="${id}"]`;
const dialog = (title: string) =>
  `//*[@role='dialog'][.//*[${hasClass('floor-dialog-title')} and normalize-space(.)='${title}']]`;

interface TileSeen {
  classes: string[];
  background: string;
  lines: string[];
}
const seeTile = (id: number) =>
  page.run<TileSeen | null>(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     return { classes: [...el.classList], background: getComputedStyle(el).backgroundColor,
       lines: [...el.querySelectorAll('.table-no, .table-amount, .billing-times > div, .fotercar')].map((l) => l.innerText.trim()) };`,
    tile(id),
  );
async function tileUntil(id: number, what: string, ok: (t: TileSeen) => boolean): Promise<TileSeen> {
  let last: TileSeen | null = null;
  try {
    return await until(`tile ${id}: ${what}`, async () => {
      last = await seeTile(id);
      return last && ok(last) ? last : undefined;
    });
  } catch (e) {
    throw new Error(`${String(e)}; last seen ${JSON.stringify(last)}`);
  }
}

/** The side panel once it shows `face` alone with no flip class left, as read then. */
const panelAtRest = (face: string) =>
  until(`${face} at rest`, async () => {
    const now = await page.run<ReturnType<typeof panelFaces>>(layoutScript(panelFaces));
    return now.length === 1 && now[0].face === face && now[0].flipClasses.length === 0 ? now : undefined;
  });

/** Signs in through the login form shown at start; keeps the session's token. */
async function signInOnce(): Promise<void> {
  if (token) return;
  await until('the login screen', async () => (await page.path()) === '/login');
  origin = new URL(await session.url()).origin;
  await signIn(page, 'demo', 'demo123');
  await until('the table floor', async () => (await page.path()) === '/overview');
  token = await page.run<string>(`return localStorage.getItem('access_token');`);
}

/**
 * A fresh demo venue and a fresh page load of the floor, signed in, dark theme. The stand-in's
 * clock stands still at the reset and the page's clock at the same moment, so its tiles show
 * the minutes they start with however long a test takes (on the running clock the demo's
 * billings pass their next minute 12 s after a reset and later).
 */
async function freshFloor(): Promise<void> {
  await signInOnce();
  const frozenAt = Math.floor(Date.now() / 1000) * 1000;
  await control.reset({ tablesNow: frozenAt });
  await control.setState({ sessions: { [token]: { account: 'demo', stadiumId: '101' } } });
  await page.run(`localStorage.removeItem('app_theme');`);
  await session.navigate(`${origin}/overview`);
  await page.run(layoutScript(holdClock, frozenAt));
  await until('the demo floor', async () => (await page.all('.table-tile')).length === 20);
}

/** Opens the side panel's more menu (unless it is open) and picks an entry. */
async function menuEntry(name: string): Promise<void> {
  const entry = buttonXPath(name, 'more-menu');
  await until(`the more menu with "${name}"`, async () => {
    if ((await page.all('.order-face .is-more[aria-expanded="true"]')).length === 0) await page.clickButton('更多', 'venue-panel');
    return page.shown(entry, 2_000);
  });
  await page.click(entry);
}

beforeAll(async () => {
  backend = await startBackend({ port: 0, demo: true });
  control = new Control(backend.url);
  driver = await Driver.start(home.env);
  session = await driver.session(pageBackendArgs(backend.url));
  page = new UserPage(session);
  await page.resize(1366, 800);
});

afterAll(async () => {
  await session?.closeWindow();
  await session?.end();
  driver?.stop();
  await backend?.close();
  home.dispose();
});

describe('the floor in the real window', () => {
  it('signs in through the login form onto the floor of the venue', async () => {
    await signInOnce();
    expect(token).toMatch(/^tok-/);
    await until('the tiles', async () => (await page.all('.table-tile')).length === 20);
    expect(await page.texts('.table-tab')).toEqual(['全部(12/20)', '中式八球(5/8)', '斯诺克(3/4)', '美式九球(2/4)', '棋牌包间(2/4)']);
    expect(await page.texts('.table-tab.is-active')).toEqual(['全部(12/20)']);
    expect(await page.text('.dock-user')).toContain('演示管理员');
    // no table chosen yet: the venue card
    expect(await page.text('.venue-panel .venue-title')).toBe('栖木桌球棋牌俱乐部');
  });

  it('shows each table as its tile: number, amount, billing lines, clock and state colour', async () => {
    await freshFloor();
    // the floor's first tick may come before the page's clock is held: the next one shows it
    const running = await tileUntil(1, 'its clock at the held moment', (t) => t.lines[5] === '01:15:08');
    expect(running.classes).toContain('is-active');
    expect(running.lines[0]).toBe('1');
    expect(running.lines[1]).toMatch(/^¥\d+\.\d\d$/);
    expect(running.lines[2]).toMatch(/^开台时间: \d\d-\d\d \d\d:\d\d$/);
    expect(running.lines[3]).toBe('计费时长: 1小时15分钟');
    expect(running.lines[4]).toBe('暂停时长: 0分钟');
    expect(running.lines[5]).toBe('01:15:08');
    expect(running.background).toBe('rgb(7, 152, 157)');

    const paused = await tileUntil(4, 'paused', (t) => t.classes.includes('is-paused'));
    expect(paused.background).toBe('rgb(107, 114, 128)');
    expect(paused.lines).toContain('暂停时长: 5分钟');
    // time almost up: its own colour, and no clock (only running tables tick)
    const soon = await tileUntil(6, 'almost up', (t) => t.classes.includes('is-soon'));
    expect(soon.background).toBe('rgb(242, 160, 0)');
    expect(soon.lines.slice(2, 4)).toEqual([expect.stringMatching(/^开台时间: /), '计费时长: 55分钟']);
    const idle = await tileUntil(3, 'idle', (t) => t.classes.includes('is-idle'));
    expect(idle.lines).toEqual(['3']);

    await page.click(buttonXPath('斯诺克(3/4)', 'table-tabs'));
    await until('the snooker tiles', async () => (await page.all('.table-tile')).length === 4);
    expect(await page.texts('.table-tile .table-no')).toEqual(['1', '2', '3', '4']);
    expect(await page.texts('.table-tab.is-active')).toEqual(['斯诺克(3/4)']);
  });

  it('opens an idle table: the open face, "开台成功", a running tile with its clock, the order face', async () => {
    await freshFloor();
    await page.click(tile(3));
    await page.shown('.open-face');
    expect(await page.text('.open-card-title')).toBe('中式八球 3');
    expect(await page.text('.open-card-status')).toBe('台桌空闲中');
    await page.clickButton('直接开台', 'venue-panel');
    await page.toast('开台成功');
    const t = await tileUntil(3, 'running', (s) => s.classes.includes('is-active') && s.lines.length > 1);
    expect(t.lines.at(-1)).toBe('00:00:00');
    await page.shown('.order-face');
    expect(await page.text('.order-title')).toBe('中式八球 3');
  });

  it('flips the side panel: each new face is turning in its first frame and comes to rest whole', async () => {
    await freshFloor();
    await page.run(layoutScript(watchFaces));
    const faces: [number, string][] = [[3, 'open-face'], [1, 'order-face'], [5, 'open-face']];
    for (const [id, face] of faces) {
      await page.click(tile(id));
      expect(await panelAtRest(face)).toEqual(wholeFace(face));
    }
    const entered = await page.run<FaceEntered[]>(layoutScript(facesEntered));
    expect(entered.map((e) => [e.face, e.firstFrame])).toEqual(faces.map(([, f]) => [f, ['opacity', 'transform']]));
    // the entering face's transform takes 0.34 s
    for (const e of entered) expect(e.flipMs, e.face).toBeGreaterThan(300);
  });

  it('changes only a clicked tile in the frame after the click: drawn selected beside the tile before it and the panel as they were, both following after', async () => {
    await freshFloor();
    await page.run(layoutScript(watchSelectionFrames));
    // idle, running, idle: each click changes the panel's face
    const steps = [
      { id: 3, before: 'venue-face', after: 'open-face', marked: ['3'] },
      { id: 1, before: 'open-face', after: 'order-face', marked: ['1', '3'] },
      { id: 5, before: 'order-face', after: 'open-face', marked: ['1', '5'] },
    ];
    for (const { id, after } of steps) {
      await page.click(tile(id));
      expect(await panelAtRest(after)).toEqual(wholeFace(after));
      expect(await page.run<string[]>(`return [...document.querySelectorAll('.table-tile.is-selected')].map((t) => t.dataset.tableId);`)).toEqual([String(id)]);
    }
    const frames = await page.run<SelectionFrame[]>(layoutScript(selectionFrames));
    expect(frames).toEqual(steps.map(({ id, before, marked }) => ({ tile: String(id), selected: true, marked, faces: [before] })));
  });

  it('flips the side panel for clicks that come faster than the flip: the face of the last table, whole', async () => {
    await freshFloor();
    // a flip long enough for the clicks to land inside it however slow the machine
    await page.run(layoutScript(slowFlips, 2000));
    await page.run(layoutScript(watchClicks));
    // idle, running, idle, running: the second click while the first face leaves, the third
    // once the next face is on its way in, the fourth right after it
    await page.click(tile(3));
    // the panel takes the new table in the frame after the click's own
    await until('a face on its way out', () => page.run<boolean>(layoutScript(flipLeaving)));
    await page.click(tile(1));
    await until('a face on its way in', () => page.run<boolean>(layoutScript(flipEntering)));
    await page.click(tile(5));
    await page.click(tile(2));
    const phases = await page.run<FlipPhase[]>(layoutScript(clicksSeen));
    expect(phases.slice(0, 3)).toEqual(['rest', 'leave', 'enter']);
    expect(phases[3], 'the last click').not.toBe('rest');
    expect(await panelAtRest('order-face')).toEqual(wholeFace('order-face'));
    expect(await page.text('.order-title')).toBe('中式八球 2');
  });

  it('pauses and resumes billing from the more menu: grey tile, "继续计费", then running again', async () => {
    await freshFloor();
    await page.click(tile(2));
    await page.shown('.order-face');
    await menuEntry('暂停计费');
    await page.toast('计费已暂停');
    const paused = await tileUntil(2, 'paused', (t) => t.classes.includes('is-paused'));
    expect(paused.background).toBe('rgb(107, 114, 128)');
    await menuEntry('继续计费');
    await page.toast('计费已恢复');
    const running = await tileUntil(2, 'running', (t) => !t.classes.includes('is-paused'));
    expect(running.background).toBe('rgb(7, 152, 157)');
  });

  it('a second tap on "暂停计费" while the menu fades out does nothing: one pause, no resume', async () => {
    await freshFloor();
    // the fade stretched, so that the second tap lands on the leaving menu after the first
    // pause has come back, whatever the machine's load
    await page.run(
      `const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);`,
      '.more-menu-leave-active { transition-duration: 4s !important; }',
    );
    await page.click(tile(2));
    await page.shown('.order-face');
    await page.clickButton('更多', 'venue-panel');
    const entry = await page.shown(buttonXPath('暂停计费', 'more-menu'));
    await until('the open menu at rest', () => page.settled(entry));
    const at = await page.centre(entry);
    await page.tap(at);
    await page.toast('计费已暂停');
    await tileUntil(2, 'paused', (t) => t.classes.includes('is-paused'));
    // still under the finger, still reading "暂停计费"
    expect(await page.texts('.more-menu.more-menu-leave-active [role="menuitem"]')).toContain('暂停计费');
    await page.tap(at);
    await until('the menu gone', async () => (await page.all('.more-menu')).length === 0);
    expect(await control.requests('/billing/pause')).toHaveLength(1);
    expect(await control.requests('/billing/resume')).toEqual([]);
    expect(await page.toasts()).not.toContain('计费已恢复');
    expect((await seeTile(2))!.classes).toContain('is-paused');
  });

  it('closes a running table: "关台成功", an idle tile without clock, the open face', async () => {
    await freshFloor();
    await page.click(tile(2));
    await page.shown('.order-face');
    await page.clickButton('关台', 'venue-panel');
    await page.toast('关台成功');
    const t = await tileUntil(2, 'idle', (s) => s.classes.includes('is-idle'));
    expect(t.lines).toEqual(['2']);
    await page.shown('.open-face');
  });

  it('settles an order after the confirmation box: "结账成功" and an idle tile', async () => {
    await freshFloor();
    await page.click(tile(14));
    await page.shown('.order-face');
    await page.clickButton('结账', 'venue-panel');
    await page.shown('.el-message-box');
    expect(await page.text('.el-message-box__message')).toBe('确认结算美式九球 2的当前订单吗？');
    await page.clickButton('确认结账', 'el-message-box');
    await page.toast('结账成功');
    await tileUntil(14, 'idle', (s) => s.classes.includes('is-idle'));
  });

  it('changes a table to an idle one and merges it into another open table', async () => {
    await freshFloor();
    await page.click(buttonXPath('中式八球(5/8)', 'table-tabs'));
    await until('the 中式八球 tiles', async () => (await page.all('.table-tile')).length === 8);
    await page.click(tile(2));
    await page.shown('.order-face');
    await menuEntry('换桌');
    await page.shown(dialog('换桌'));
    expect(await page.texts(`${dialog('换桌')}//*[${hasClass('operation-table-no')}]`)).toEqual(['3', '5', '8']);
    await page.click(`${dialog('换桌')}//*[${hasClass('operation-table')}][.//*[normalize-space(.)='3']]`);
    await page.toast('已换至 中式八球3 号桌');
    await page.gone(dialog('换桌'));
    await tileUntil(3, 'holding the order', (t) => t.classes.includes('is-active'));
    await tileUntil(2, 'idle', (t) => t.classes.includes('is-idle') && t.lines.length === 1);
    expect(await page.text('.order-title')).toBe('中式八球 3');

    await menuEntry('并单');
    await page.shown(dialog('并单'));
    expect(await page.texts(`${dialog('并单')}//*[${hasClass('operation-table-no')}]`)).toEqual(['1', '4', '6']);
    await page.click(`${dialog('并单')}//*[${hasClass('operation-table')}][.//*[normalize-space(.)='1']]`);
    await page.toast('已并入 中式八球1 号桌');
    await tileUntil(3, 'idle after the merge', (t) => t.classes.includes('is-idle'));
  });

  it('opens a table for 90 minutes through the timer dialog and its keypad', async () => {
    await freshFloor();
    await page.click(tile(5));
    await page.clickButton('开台并定时', 'venue-panel');
    const timer = dialog('台桌定时');
    await page.shown(timer);
    await page.click(buttonXPath('清空', 'timer-keypad'));
    await page.click(buttonXPath('9', 'timer-keypad'));
    await page.click(buttonXPath('0', 'timer-keypad'));
    expect(await page.run<string>(`return document.querySelector('.timer-input').value;`)).toBe('90');
    await page.click(buttonXPath('确认', 'timer-dialog'));
    await page.toast('开台成功');
    await page.gone(timer);
    const t = await tileUntil(5, 'its countdown', (s) => (s.lines.at(-1) ?? '').startsWith('剩'));
    expect(t.lines.at(-1)).toBe('剩 01:30:00');
  });

  it('switches to the light theme and back with the dock button', async () => {
    await freshFloor();
    const look = () =>
      page.run<{ root: string; attr: string | null; stored: string | null; idle: string; tab: string }>(
        `return { root: document.querySelector('.qebo-shell').className, attr: document.documentElement.dataset.theme ?? null,
          stored: localStorage.getItem('app_theme'),
          idle: getComputedStyle(document.querySelector(arguments[0])).backgroundColor,
          tab: getComputedStyle(document.querySelector('.table-tab.is-active')).color };`,
        tile(3),
      );
    expect(await look()).toMatchObject({ attr: 'dark', idle: 'rgb(42, 45, 57)', tab: 'rgb(255, 255, 255)' });
    await page.click('.theme-toggle');
    const light = await until('the light theme', async () => {
      const l = await look();
      return l.root.includes('theme-light') ? l : undefined;
    });
    expect(light).toMatchObject({ attr: 'light', stored: 'light', tab: 'rgb(11, 99, 206)' });
    // #ff1957a1: the translucent red of idle tiles in the light theme
    expect(light.idle).toMatch(/^rgba\(255, 25, 87, 0\.63\d*\)$/);
    await page.click('.theme-toggle');
    expect(await until('the dark theme', async () => {
      const l = await look();
      return l.root.includes('theme-dark') ? l : undefined;
    })).toMatchObject({ attr: 'dark', stored: 'dark', idle: 'rgb(42, 45, 57)' });
  });
});

describe('the floor at the widths of venue screens', () => {
  afterAll(async () => {
    await page.resize(1366, 800);
  });

  it.each([
    { width: 1000, minTab: 118 },
    { width: 1100, minTab: 118 },
    { width: 1366, minTab: 130 },
  ])('$width px, both themes: no tile or tab line overflows its box, toasts stay off the tabs', async ({ width, minTab }) => {
    await freshFloor();
    // a low window, so that the order cards scroll
    await page.resize(width, 600);
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') {
        await page.click('.theme-toggle');
        await until('the light theme', async () => (await page.all('.qebo-shell.theme-light')).length === 1);
      }
      // a paused table (the most billing lines) chosen, so the panel shows its order face
      await page.click(tile(4));
      await page.shown('.order-face');
      expect(await page.run(layoutScript(floorLayoutFaults, minTab)), `${theme} floor`).toEqual([]);
      expect(await page.run(layoutScript(panelLayoutFaults)), `${theme} side panel`).toEqual([]);
      // every tab's label is whole and readable
      expect(await page.texts('.table-tab')).toEqual(['全部(12/20)', '中式八球(5/8)', '斯诺克(3/4)', '美式九球(2/4)', '棋牌包间(2/4)']);

      // a toast (the light switch answers with one) leaves the tab strip uncovered
      await menuEntry('关灯');
      await page.toast('已关闭桌台灯光');
      // measured where the toasts come to rest, once they (and the menu) have ended their motion
      await page.run(layoutScript(motionEnded));
      const seen = await page.run<{ tops: number[]; tabsBottom: number }>(
        `return { tabsBottom: document.querySelector('.table-tabs').getBoundingClientRect().bottom,
           tops: [...document.querySelectorAll('.el-message')].map((m) => m.getBoundingClientRect().top) };`,
      );
      expect(seen.tops.length, 'toasts on screen').toBeGreaterThan(0);
      const overlap = Math.max(...seen.tops.map((top) => seen.tabsBottom - top));
      console.log(width, theme, await page.run(`return [JSON.stringify(document.querySelector('.table-tabs').getBoundingClientRect()), ...[...document.querySelectorAll('.el-message')].map((m) => m.outerHTML.slice(0, 200) + JSON.stringify(m.getBoundingClientRect()))];`));
      expect(overlap, `${theme} toast over the tabs by ${overlap} px`).toBeLessThanOrEqual(0);
      await menuEntry('开灯');
      await page.toast('已开启桌台灯光');
    }
  });
});
