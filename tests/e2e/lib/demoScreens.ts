// Opening a signed-in demonstration screen (order list, member centre) in chromium: an admin
// session in local storage, sockets refused so nothing but the screen itself moves.
import type { Page } from 'playwright-core';
import type { World } from './harness';
import { storeSession } from './page';
// @ts-expect-error plain ESM module without types
import { demoFloor } from '../../backend/routes/tables.mjs';

const TOKEN = 'tok-demo-screens';
const PERMISSIONS = ['overview:read', 'order:read', 'member:read', 'setting:read'];
const USER = { id: '3', username: 'wang', nickname: '王店长', role: 'admin', permissions: PERMISSIONS };
const PROFILE = { admin: { id: 3, account: 'wang', name: '王店长', root: 1 }, permissions: PERMISSIONS.map((url) => ({ url })), stadium: { id: 101 } };

export interface OpenScreen {
  theme?: 'light' | 'dark';
  width?: number;
  height?: number;
}

/** A new page, signed in, at `path` (nothing loaded yet when `path` is omitted). */
export async function openSignedIn(world: World, path: string | null, opts: OpenScreen = {}): Promise<Page> {
  await world.control.reset();
  await world.control.setState({ sessions: { [TOKEN]: { account: 'wang', stadiumId: '101' } } });
  await world.control.refuseSockets(true);
  const context = await world.newContext();
  const page = await context.newPage();
  await page.setViewportSize({ width: opts.width ?? 1400, height: opts.height ?? 900 });
  await page.addInitScript(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: '101', theme: opts.theme });
  if (path !== null) await page.goto(world.pageUrl + path);
  return page;
}

/** A new page, signed in, at `path` of the demo venue on its demo floor, `width` px wide and 860 px high. */
export async function openDemoFloor(world: World, path: string, width = 1440): Promise<Page> {
  const page = await openSignedIn(world, null, { width, height: 860 });
  await world.control.setState(demoFloor());
  await page.goto(world.pageUrl + path);
  return page;
}

/** Computed style properties of the first element that matches `selector`. */
export function stylesOf(page: Page, selector: string, props: string[]): Promise<Record<string, string>> {
  return page.locator(selector).first().evaluate((el, names) => {
    const style = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
  }, props);
}
