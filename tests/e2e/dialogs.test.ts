// The page's own dialogs in chromium: the mask closes its dialog only for a press and a release
// both on it, and the checkout dialog's payment buttons fill the footer in narrow windows.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { worldOfFile } from './lib/harness';
import { openDemoFloor } from './lib/demoScreens';
import {
  checkoutFooter,
  DEMO_DIALOGS,
  dialogAtRest,
  dialogStaysOpen,
  MASK_GESTURES,
  narrowFooterExpected,
  pointerSeen,
  watchPointer,
  type Point,
} from './lib/dialogs';

const world = worldOfFile();

async function drag(page: Page, from: Point, to: Point) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

describe('closing from the mask', { timeout: 120_000 }, () => {
  describe.each(DEMO_DIALOGS)('$title', ({ title, path, show }) => {
    it.each(MASK_GESTURES)('$gesture: open afterwards $open', async ({ down, up, open: staysOpen }) => {
      const page = await openDemoFloor(world, path);
      await show(page);
      const points = (await dialogAtRest(page, title))!;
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
    const page = await openDemoFloor(world, '/business', width);
    await page.locator('.cart-checkout').click();
    await dialogAtRest(page, '结账');
    const footer = await page.evaluate(checkoutFooter);
    expect(footer).toEqual(narrowFooterExpected(footer.content));
    // the footer spans the dialog less its own 16 px each side
    const dialogInner = await page.locator('.checkout-dialog').evaluate((d) => d.clientWidth);
    expect(footer.content).toBeCloseTo(dialogInner - 32, 1);
    await page.context().close();
  });
});
