import { describe, expect, it } from 'vitest';
import { DELETE_WIDTH, endSwipe, lineRemoved, moveSwipe, shiftOf, startSwipe, swipeClosed, type CartSwipe } from './cartSwipe';

const touch = (x: number) => ({ x, button: 0, pointerType: 'touch' });
const mouse = (x: number, button = 0) => ({ x, button, pointerType: 'mouse' });

/** Drags line `id` from x 200 by `dx` and releases. */
function drag(s: CartSwipe, id: number, dx: number, pointer = touch): CartSwipe {
  return endSwipe(moveSwipe(startSwipe(s, id, pointer(200)), 200 + dx));
}

describe('cart line swipe', () => {
  it.each([
    { name: '41 px left stays closed', dx: -41, open: null },
    { name: '42 px left opens', dx: -42, open: 1 },
    { name: 'far beyond the delete width opens', dx: -300, open: 1 },
    { name: 'to the right stays closed', dx: 60, open: null },
    { name: 'no movement stays closed', dx: 0, open: null },
  ])('a closed line: $name', ({ dx, open }) => {
    expect(drag(swipeClosed(), 1, dx)).toEqual({ ...swipeClosed(), openId: open });
  });

  it.each([
    { name: '41 px right closes', dx: 41, open: null },
    { name: '40 px right stays open', dx: 40, open: 1 },
    { name: 'a tap keeps it open', dx: 0, open: 1 },
    { name: 'further left stays open', dx: -50, open: 1 },
  ])('an open line: $name', ({ dx, open }) => {
    const opened = drag(swipeClosed(), 1, -60);
    expect(drag(opened, 1, dx).openId).toBe(open);
  });

  it('the shift follows the pointer within 0 and −82, and the open line rests at −82', () => {
    let s = startSwipe(swipeClosed(), 1, touch(300));
    expect(shiftOf(s, 1)).toBe(0);
    s = moveSwipe(s, 270);
    expect(shiftOf(s, 1)).toBe(-30);
    s = moveSwipe(s, 100);
    expect(shiftOf(s, 1)).toBe(-DELETE_WIDTH);
    s = moveSwipe(s, 400);
    expect(shiftOf(s, 1)).toBe(0);
    s = endSwipe(moveSwipe(s, 250));
    expect([shiftOf(s, 1), shiftOf(s, 2)]).toEqual([-DELETE_WIDTH, 0]);
    // Dragging the open line starts from its open position.
    s = moveSwipe(startSwipe(s, 1, touch(0)), 10);
    expect(shiftOf(s, 1)).toBe(-72);
  });

  it('opening a second line closes the first on release, not before', () => {
    let s = drag(swipeClosed(), 1, -60);
    s = moveSwipe(startSwipe(s, 2, touch(200)), 150);
    expect([shiftOf(s, 1), shiftOf(s, 2)]).toEqual([-DELETE_WIDTH, -50]);
    s = endSwipe(s);
    expect([s.openId, shiftOf(s, 1), shiftOf(s, 2)]).toEqual([2, 0, -DELETE_WIDTH]);
  });

  it('a mouse press other than the primary button starts nothing; touch and pen do', () => {
    expect(startSwipe(swipeClosed(), 1, mouse(10, 2))).toEqual(swipeClosed());
    expect(startSwipe(swipeClosed(), 1, mouse(10, 1))).toEqual(swipeClosed());
    expect(drag(swipeClosed(), 1, -60, (x) => mouse(x)).openId).toBe(1);
    expect(drag(swipeClosed(), 1, -60, (x) => ({ x, button: 0, pointerType: 'pen' })).openId).toBe(1);
  });

  it('moves and releases without a drag change nothing', () => {
    const open = drag(swipeClosed(), 3, -90);
    expect(moveSwipe(open, 5)).toBe(open);
    expect(endSwipe(open)).toBe(open);
  });

  it('removing the open line closes everything; removing another leaves the swipe alone', () => {
    const open = drag(swipeClosed(), 3, -90);
    expect(lineRemoved(open, 4)).toBe(open);
    expect(lineRemoved(open, 3)).toEqual(swipeClosed());
  });
});
