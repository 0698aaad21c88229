// The page's own dialogs in chromium: the mask closes its dialog only for a press and a release
// both on it, and the checkout dialog's payment buttons fill the footer in narrow windows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { openSignedIn } from './lib/demoScreens';
import { checkoutFooter, dialogPoints, dialogStaysOpen, MASK_GESTURES, narrowFooterExpected, pointerSeen, watchPointer, type Point } from './lib/dialogs';
import { until } from './lib/until';
// @ts-expect-error plain ESM module without types
import { demoFloor } from '../backend/routes/tables.mjs';

let world: World;
beforeAll(async () => {
  world = await startWorld();
}, 60_000);
afterAll(async () => {
  await world?.close();
});

/** A signed-in page of the demo venue at `path`. */
async function open(path: string, width = 1440): Promise<Page> {
  const page = await openSignedIn(world, null, { width, height: 860 });
  await world.control.setState(demoFloor());
  await page.goto(world.pageUrl + path);
  return page;
}

/** One dialog of each kind of mask, and the steps that open it. */
const DIALOGS: { title: string; path: string; show(page: Page): Promise<void> }[] = [
  { title: '更多', path: '/overview', show: (page) => page.locator('.dock-item[data-key="setting"]').click() },
  {
    title: '台桌定时',
    path: '/overview',
    show: async (page) => {
      await page.locator('.table-tile[data-table-id="3"]').click();
      await page.locator('.venue-panel').getByRole('button', { name: '开台并定时', exact: true }).click();
    },
  },
  { title: '结账', path: '/business', show: (page) => page.locator('.cart-checkout').click() },
];

/** The points of the dialog named `title` once it has come to rest. */
const atRest = (page: Page, title: string) => until(() => page.evaluate(dialogPoints, title), (p) => p !== null, `the "${title}" dialog at rest`);

async function drag(page: Page, from: Point, to: Point) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

describe('closing from the mask', { timeout: 120_000 }, () => {
  describe.each(DIALOGS)('$title', ({ title, path, show }) => {
    it.each(MASK_GESTURES)('$gesture: open afterwards $open', async ({ down, up, open: staysOpen }) => {
      const page = await open(path);
      await show(page);
      const points = (await atRest(page, title))!;
      await page.evaluate(watchPointer);
      await drag(page, points[down], points[up]);
      // the gesture landed where it was meant to
      expect(await page.evaluate(pointerSeen)).toEqual([
        { type: 'pointerdown', on: down },
        { type: 'pointerup', on: up },
      ]);
      expect(await page.evaluate(dialogStaysOpen, title)).toBe(staysOpen);
      if (!staysOpen) await page.getByRole('dialog', { name: title }).waitFor({ state: 'detached' });
      await page.context().close();
    });
  });
});

describe('checkout dialog in a narrow window', { timeout: 120_000 }, () => {
  it.each([720, 560, 375])('%i px: each group two equal columns, every payment button its column wide', async (width) => {
    const page = await open('/business', width);
    await page.locator('.cart-checkout').click();
    await atRest(page, '结账');
    const footer = await page.evaluate(checkoutFooter);
    expect(footer).toEqual(narrowFooterExpected(footer.content));
    // the footer spans the dialog less its own 16 px each side
    const dialogInner = await page.locator('.checkout-dialog').evaluate((d) => d.clientWidth);
    expect(footer.content).toBeCloseTo(dialogInner - 32, 1);
    await page.context().close();
  });
});
