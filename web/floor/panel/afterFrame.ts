// A value that reaches its view one frame after it changes.
//
// A tile click changes two things: the tile's border and the side panel's face. Made in the same
// task, both go into the frame after the click, and that frame waits for all of it: in WebKit
// (painting on the CPU) the panel's share (its face re-rendered, the flip's first classes and
// the layout Vue forces for them) made the border show about twice as late as a click that only
// recolours a border. Handing the panel its new table in the first task after that frame lets
// the frame carry the border alone; the panel follows in the next one.

import { shallowRef, watch, type ShallowRef } from 'vue';

/** Runs `task` in the first task after the engine has rendered its next frame. */
export function afterNextFrame(task: () => void): void {
  // A frame's animation callbacks run just before the frame is drawn; a task queued from one
  // runs once it has been.
  requestAnimationFrame(() => setTimeout(task, 0));
}

/**
 * `source()` as a view should show it: each change is taken over in the first task after the next
 * frame (`schedule`), and then as the source stands, so that changes made meanwhile come together
 * and the latest one wins.
 */
export function followAfterFrame<T>(source: () => T, schedule: (task: () => void) => void = afterNextFrame): Readonly<ShallowRef<T>> {
  const shown = shallowRef(source());
  let waiting = false;
  watch(source, () => {
    if (waiting) return;
    waiting = true;
    schedule(() => {
      waiting = false;
      shown.value = source();
    });
  });
  return shown;
}

/**
 * The ids a view marks as chosen while the choice moves: the new choice (`source()`) at once, and
 * each one it replaced until the frame after the move has been drawn (`schedule`). The frame of a
 * click then changes the clicked item alone: WebKit paints the changes of one frame as one box
 * around all of them, so a frame that also cleared the old item's mark painted everything between
 * the two. An empty choice clears every mark at once (there is nothing new to show first).
 */
export function markAfterFrame(
  source: () => string | null | undefined,
  schedule: (task: () => void) => void = afterNextFrame,
): Readonly<ShallowRef<ReadonlySet<string>>> {
  const chosen = (id: string | null | undefined): id is string => id !== null && id !== undefined;
  const first = source();
  const marked = shallowRef<ReadonlySet<string>>(new Set(chosen(first) ? [first] : []));
  // the ids that gave way and keep their mark until the next frame is over
  const leaving = new Set<string>();
  let waiting = false;
  watch(source, (now, before) => {
    if (!chosen(now)) {
      leaving.clear();
      marked.value = new Set();
      return;
    }
    if (chosen(before) && before !== now) leaving.add(before);
    leaving.delete(now);
    marked.value = new Set([now, ...leaving]);
    if (waiting || leaving.size === 0) return;
    waiting = true;
    schedule(() => {
      waiting = false;
      leaving.clear();
      const current = source();
      marked.value = new Set(chosen(current) ? [current] : []);
    });
  });
  return marked;
}
