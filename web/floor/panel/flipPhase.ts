// One phase of the side panel's flip, started at once: the panel uses it for the face that enters.
//
// Vue's <Transition> on its own puts the phase's "-to" class on two animation frames after the
// face is put in, and only then does the engine start the CSS transition, so the new face waited
// two frames before it began to turn. Here the phase's hook does that step itself, in the same
// task: the face's style as it stands (with "-from") is resolved first, so the engine has a
// starting point to transition from, then "-from" gives way to "-to" and the transition runs from
// the next frame on. Vue's own later swap finds the classes already in place and changes nothing.
//
// The hook takes the phase's end upon itself as well (Vue leaves it to a hook that asks for
// `done`), with Vue's rule: the element's own "transitionend" of every listed property, or the
// longest duration plus its delay and 1 ms, whichever comes first. A phase that Vue has cancelled
// in the meantime (the face leaving again before it had entered) finds its `done` stale; Vue
// ignores it.

/** Milliseconds of each entry of a computed duration or delay list ("0.22s, 340ms"). */
function msList(list: string): number[] {
  return list
    .split(',')
    .map((d) => d.trim())
    .filter((d) => d !== '')
    .map((d) => (d.endsWith('ms') ? parseFloat(d) : parseFloat(d) * 1000) || 0);
}

/** How many transitions the element's style lists, and how long the longest of them lasts. */
export function transitionTiming(style: Pick<CSSStyleDeclaration, 'transitionDuration' | 'transitionDelay'>): { count: number; longest: number } {
  const durations = msList(style.transitionDuration);
  const delays = msList(style.transitionDelay);
  if (durations.length === 0) return { count: 0, longest: 0 };
  // a shorter delay list repeats to the length of the durations
  const longest = Math.max(...durations.map((d, i) => d + (delays.length ? delays[i % delays.length] : 0)));
  return { count: durations.length, longest };
}

/** Swaps `from` for `to` on `el` now, and calls `done` once the phase's transitions are over. */
export function startFlipPhase(el: Element, from: string, to: string, done: () => void): void {
  // Reading the computed style resolves it with "-from" in place: the transition's start.
  const { count, longest } = transitionTiming(getComputedStyle(el));
  el.classList.remove(from);
  el.classList.add(to);
  if (longest <= 0) {
    done();
    return;
  }
  let ended = 0;
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    el.removeEventListener('transitionend', onEnd);
    clearTimeout(timer);
    done();
  };
  const onEnd = (e: Event) => {
    if (e.target === el && ++ended >= count) finish();
  };
  el.addEventListener('transitionend', onEnd);
  const timer = setTimeout(finish, longest + 1);
}
