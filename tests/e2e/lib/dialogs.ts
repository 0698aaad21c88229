// The page's own dialogs (a panel on a mask of its own) as a user meets them, for chromium (pass
// the page functions to `page.evaluate`) and for the real window (`layoutScript`, through
// WebDriver). Each page function stays self-contained: it is sent to the page as its source text.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { until } from './until';

/** Where a press or a release lands: on the open dialog's mask itself, inside the dialog, elsewhere. */
export type PointerPlace = 'mask' | 'inside' | 'elsewhere';

export interface PointerSeen {
  type: string;
  on: PointerPlace;
}

/** A press and a release, where each lands, and whether the dialog is still open after the click. */
export const MASK_GESTURES: { gesture: string; down: 'mask' | 'inside'; up: 'mask' | 'inside'; open: boolean }[] = [
  { gesture: 'press inside, release on the mask', down: 'inside', up: 'mask', open: true },
  { gesture: 'press on the mask, release inside', down: 'mask', up: 'inside', open: true },
  { gesture: 'press and release on the mask', down: 'mask', up: 'mask', open: false },
];

/**
 * From now on records where each press and release of the pointer lands: on a dialog's mask,
 * inside a dialog, or elsewhere (read with `pointerSeen`).
 */
export function watchPointer(): boolean {
  const w = window as unknown as { __pointerSeen?: PointerSeen[] };
  const first = !w.__pointerSeen;
  w.__pointerSeen = [];
  if (!first) return true;
  for (const type of ['pointerdown', 'pointerup']) {
    document.addEventListener(
      type,
      (e) => {
        const target = e.target as Element;
        // a mask is the parent of its dialog
        const on: PointerPlace = target.querySelector(':scope > [role="dialog"]') ? 'mask' : target.closest('[role="dialog"]') ? 'inside' : 'elsewhere';
        w.__pointerSeen!.push({ type, on });
      },
      true,
    );
  }
  return true;
}

export function pointerSeen(): PointerSeen[] {
  return (window as unknown as { __pointerSeen?: PointerSeen[] }).__pointerSeen ?? [];
}

export interface Point {
  x: number;
  y: number;
}

/**
 * Whole-pixel points of the open dialog named `title`: the middle of its title, and a corner of
 * its mask clear of the dialog; null until the dialog has stopped moving in.
 */
export function dialogPoints(title: string): { inside: Point; mask: Point } | null {
  const dialog = [...document.querySelectorAll('[role="dialog"]')].find(
    (d) => document.getElementById(d.getAttribute('aria-labelledby') ?? '')?.textContent?.trim() === title,
  );
  if (!dialog) return null;
  // the fade's classes stay on the mask from before its transitions start until they end
  const mask = dialog.parentElement!;
  const moving = mask.getAnimations({ subtree: true }).some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
  if (moving || /-enter-/.test(mask.className)) return null;
  const heading = document.getElementById(dialog.getAttribute('aria-labelledby')!)!.getBoundingClientRect();
  const inside = { x: Math.round(heading.left + heading.width / 2), y: Math.round(heading.top + heading.height / 2) };
  const corner = { x: 4, y: 4 };
  if (document.elementFromPoint(corner.x, corner.y) !== mask) return null;
  return { inside, mask: corner };
}

/** The points of the dialog named `title` once it has come to rest (chromium). */
export const dialogAtRest = (page: Page, title: string) =>
  until(() => page.evaluate(dialogPoints, title), (p) => p !== null, `the "${title}" dialog at rest`);

/** One dialog of each kind of mask on the demo venue's screens, and the steps that open it (chromium). */
export const DEMO_DIALOGS: { title: string; path: string; show(page: Page): Promise<void> }[] = [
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

/**
 * Whether the dialog named `title` is still open two frames from now: shown and not leaving
 * (its mask runs a "-leave-" transition class from the frame the dialog is closed).
 */
export function dialogStaysOpen(title: string): Promise<boolean> {
  return new Promise((resolve) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const dialog = [...document.querySelectorAll('[role="dialog"]')].find(
          (d) => document.getElementById(d.getAttribute('aria-labelledby') ?? '')?.textContent?.trim() === title,
        );
        resolve(!!dialog && !/-leave-/.test(dialog.parentElement!.className));
      }),
    ),
  );
}

export interface PayButtonBox {
  text: string;
  /** from the left of the footer's content box */
  x: number;
  width: number;
  height: number;
  fontSize: string;
}

/** The checkout footer: its content width and each group's payment buttons, in rows, as laid out. */
export function checkoutFooter(): { content: number; rowGap: number; rows: PayButtonBox[][] } {
  const footer = document.querySelector('.checkout-footer') as HTMLElement;
  const style = getComputedStyle(footer);
  const left = footer.getBoundingClientRect().left + footer.clientLeft + parseFloat(style.paddingLeft);
  const content = footer.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const round = (v: number) => Math.round(v * 100) / 100;
  const groups = [...footer.querySelectorAll('.checkout-pay-group')].map((g) => g.getBoundingClientRect());
  return {
    content: round(content),
    rowGap: round(groups[1].top - groups[0].bottom),
    rows: [...footer.querySelectorAll('.checkout-pay-group')].map((group) =>
      [...group.querySelectorAll('.checkout-pay')].map((b) => {
        const r = b.getBoundingClientRect();
        return { text: (b as HTMLElement).innerText.trim(), x: round(r.left - left), width: round(r.width), height: round(r.height), fontSize: getComputedStyle(b).fontSize };
      }),
    ),
  };
}

/**
 * In a window of 720 px or less: one row per group under each other 10 px apart, each group two
 * equal columns 14 px apart that fill the footer, every button its column's full width, 52 px
 * high, text 20 px.
 */
export function narrowFooterExpected(content: number) {
  const column = (content - 14) / 2;
  const button = (text: string, x: number) => ({ text, x: expect.closeTo(x, 1), width: expect.closeTo(column, 1), height: 52, fontSize: '20px' });
  return {
    content,
    rowGap: expect.closeTo(10, 1),
    rows: [
      [button('现金支付', 0), button('离线扫码', column + 14)],
      [button('挂账', 0), button('聚合支付', column + 14)],
    ],
  };
}
