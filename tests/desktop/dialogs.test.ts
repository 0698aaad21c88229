// The page's own dialogs in the engine that ships: the test executable in a real window under
// WebKitWebDriver, against the stand-in back end's demo venue. A press and a release made with
// the mouse (WebDriver actions) close a dialog only when both are on its mask, and the checkout
// dialog's payment buttons fill its footer in a window narrower than 720 px.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until } from './lib/program';
import type { UserPage } from './lib/page';
import { StaffWindow } from './lib/staffWindow';
import { layoutScript } from '../e2e/lib/layout';
import { checkoutFooter, dialogPoints, dialogStaysOpen, MASK_GESTURES, narrowFooterExpected, pointerSeen, watchPointer, type Point } from '../e2e/lib/dialogs';

const staff = new StaffWindow();
let page: UserPage;

beforeAll(async () => {
  await staff.open();
  page = staff.page;
  await page.resize(1366, 800);
});
afterAll(() => staff.close());

/** One dialog of each kind of mask, the screen it is on and the steps that open it there. */
const DIALOGS: { title: string; path: string; ready: string; show(): Promise<void> }[] = [
  { title: '更多', path: '/overview', ready: '.table-tile', show: () => page.click('.dock-item[data-key="setting"]') },
  {
    title: '台桌定时',
    path: '/overview',
    ready: '.table-tile',
    show: async () => {
      await page.click('.table-tile[data-table-id="3"]');
      await page.clickButton('开台并定时', 'venue-panel');
    },
  },
  { title: '结账', path: '/business', ready: '.product-card', show: () => page.click('.cart-checkout') },
];

/** Loads `path` afresh, opens the dialog and waits until it has come to rest; its points. */
async function openDialog({ title, path, ready, show }: (typeof DIALOGS)[number]) {
  await staff.session.navigate(staff.origin + path);
  await page.shown(ready);
  await show();
  return until(`the "${title}" dialog at rest`, () => page.run<{ inside: Point; mask: Point } | null>(layoutScript(dialogPoints, title)));
}

describe('closing from the mask in the real window', () => {
  describe.each(DIALOGS)('$title', (dialog) => {
    it.each(MASK_GESTURES)('$gesture: open afterwards $open', async ({ down, up, open }) => {
      const points = await openDialog(dialog);
      await page.run(layoutScript(watchPointer));
      await page.drag(points[down], points[up]);
      // the gesture landed where it was meant to
      expect(await page.run(layoutScript(pointerSeen))).toEqual([
        { type: 'pointerdown', on: down },
        { type: 'pointerup', on: up },
      ]);
      expect(await page.run(layoutScript(dialogStaysOpen, dialog.title))).toBe(open);
      if (!open) await page.gone(`//*[@role='dialog']`);
    });
  });
});

describe('checkout dialog in a narrow real window', () => {
  afterAll(async () => {
    await page.resize(1366, 800);
  });

  it.each([700, 480])('%i px: each group two equal columns, every payment button its column wide', async (width) => {
    await page.resize(width, 600);
    await openDialog(DIALOGS[2]);
    const footer = await page.run<ReturnType<typeof checkoutFooter>>(layoutScript(checkoutFooter));
    expect(footer).toEqual(narrowFooterExpected(footer.content));
    expect(footer.content).toBeCloseTo((await page.run<number>(`return document.querySelector('.checkout-dialog').clientWidth;`)) - 32, 1);
  });
});
