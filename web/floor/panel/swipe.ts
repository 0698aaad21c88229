// The sideways drag of a fee line: the content follows the pointer between closed (0) and open
// (the width of the action buttons) and snaps to the nearer end on release.

export const ACTION_WIDTH = 44;
/** Movement beyond which a press counts as a drag, not a tap. */
export const DRAG_SLOP = 4;

export interface SwipeState {
  offset: number;
  startX: number;
  startOffset: number;
  dragged: boolean;
}

export const swipeIdle = (): SwipeState => ({ offset: 0, startX: 0, startOffset: 0, dragged: false });
export const openWidth = (actionCount: number) => ACTION_WIDTH * actionCount;

export function swipeStart(s: SwipeState, x: number): SwipeState {
  return { ...s, startX: x, startOffset: s.offset, dragged: false };
}

export function swipeMove(s: SwipeState, x: number, width: number): SwipeState {
  const distance = s.startX - x;
  const offset = Math.min(width, Math.max(0, s.startOffset + distance));
  return { ...s, offset, dragged: s.dragged || Math.abs(distance) > DRAG_SLOP };
}

/** Release: open when at least half way, else closed. The dragged flag is cleared later. */
export function swipeEnd(s: SwipeState, width: number): SwipeState {
  return { ...s, offset: s.offset >= width / 2 ? width : 0 };
}
