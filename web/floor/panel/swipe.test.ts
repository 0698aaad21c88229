import { describe, expect, it } from 'vitest';
import { openWidth, swipeEnd, swipeIdle, swipeMove, swipeStart } from './swipe';

const W = openWidth(4);

/** Drags from x 300 by the given moves (pixels to the left) and releases. */
function drag(from: number, moves: number[]) {
  let s = swipeStart({ ...swipeIdle(), offset: from }, 300);
  for (const m of moves) s = swipeMove(s, 300 - m, W);
  const moved = s;
  return { moved, released: swipeEnd(s, W) };
}

describe('fee line swipe', () => {
  it('opens 176 px for four actions', () => expect(W).toBe(176));

  it.each([
    { name: '60 px springs back', from: 0, moves: [30, 60], offset: 60, snapped: 0, dragged: true },
    { name: '87 px springs back', from: 0, moves: [87], offset: 87, snapped: 0, dragged: true },
    { name: '88 px opens', from: 0, moves: [88], offset: 88, snapped: 176, dragged: true },
    { name: '100 px opens', from: 0, moves: [100], offset: 100, snapped: 176, dragged: true },
    { name: 'beyond the width is clamped', from: 0, moves: [400], offset: 176, snapped: 176, dragged: true },
    { name: 'right on a closed row stays closed', from: 0, moves: [-50], offset: 0, snapped: 0, dragged: true },
    { name: 'a 4 px tap is no drag', from: 176, moves: [-4], offset: 172, snapped: 176, dragged: false },
    { name: '5 px is a drag', from: 0, moves: [5], offset: 5, snapped: 0, dragged: true },
    { name: 'closing an open row by 100 px', from: 176, moves: [-100], offset: 76, snapped: 0, dragged: true },
    { name: 'an open row dragged back 80 px stays open', from: 176, moves: [-80], offset: 96, snapped: 176, dragged: true },
    { name: 'once dragged stays dragged on return', from: 0, moves: [20, 2], offset: 2, snapped: 0, dragged: true },
  ])('$name', ({ from, moves, offset, snapped, dragged }) => {
    const { moved, released } = drag(from, moves);
    expect(moved.offset).toBe(offset);
    expect(moved.dragged).toBe(dragged);
    expect(released.offset).toBe(snapped);
  });
});
