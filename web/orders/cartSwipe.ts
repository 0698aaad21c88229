// The sideways drag of a cart line: a line follows the pointer to the left to bare its delete
// button, and opens on release when dragged past half of that button's width. At most one line
// is open; dragging another line open closes the first on release.

export const DELETE_WIDTH = 82;
export const OPEN_THRESHOLD = DELETE_WIDTH / 2;

export type LineId = number;

export interface CartSwipe {
  /** The line swiped open, or null. */
  openId: LineId | null;
  /** The line under the pointer during a drag, or null. */
  draggedId: LineId | null;
  /** Horizontal pointer position where the drag started. */
  startX: number;
  /** Shift of the dragged line in px, −DELETE_WIDTH to 0. */
  offset: number;
}

export interface SwipePointer {
  x: number;
  button: number;
  pointerType: string;
}

export const swipeClosed = (): CartSwipe => ({ openId: null, draggedId: null, startX: 0, offset: 0 });

const baseOf = (s: CartSwipe, id: LineId | null) => (id !== null && s.openId === id ? -DELETE_WIDTH : 0);

/** Pointer down on a line; a mouse button other than the primary one does nothing. */
export function startSwipe(s: CartSwipe, id: LineId, p: SwipePointer): CartSwipe {
  if (p.pointerType === 'mouse' && p.button !== 0) return s;
  return { ...s, draggedId: id, startX: p.x, offset: baseOf(s, id) };
}

/** Pointer move while a line is dragged: the shift follows, held between −DELETE_WIDTH and 0. */
export function moveSwipe(s: CartSwipe, x: number): CartSwipe {
  if (s.draggedId === null) return s;
  const offset = Math.min(0, Math.max(-DELETE_WIDTH, baseOf(s, s.draggedId) + x - s.startX));
  return { ...s, offset };
}

/** Release: the dragged line is the open one when it went past the threshold, else none is. */
export function endSwipe(s: CartSwipe): CartSwipe {
  if (s.draggedId === null) return s;
  return { openId: s.offset < -OPEN_THRESHOLD ? s.draggedId : null, draggedId: null, startX: 0, offset: 0 };
}

/** A line left the cart: when it was the open one, nothing is open or dragged any more. */
export function lineRemoved(s: CartSwipe, id: LineId): CartSwipe {
  return s.openId === id ? swipeClosed() : s;
}

/** Horizontal shift of a line's product row in px. */
export function shiftOf(s: CartSwipe, id: LineId): number {
  if (s.draggedId === id) return s.offset;
  return s.openId === id ? -DELETE_WIDTH : 0;
}
