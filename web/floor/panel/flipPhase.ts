// One phase of the side panel's flip, started at once: the panel uses it for the face that leaves
// and for the one that enters.
//
// Vue's <Transition> on its own puts the phase's "-to" class on two animation frames after the
// face is taken out or put in, and only then does the engine start the CSS transition, so the
// face waited two frames before it began to turn. Here the phase's hook does that step itself,
// in the same task: the face's style as it stands (with "-from") is resolved first, so the engine
// has a starting point to transition from, then "-from" gives way to "-to". Vue's own later swap
// finds the classes already in place and changes nothing.
//
// The hook takes the phase's end upon itself as well (Vue leaves it to a hook that asks for
// `done`): the phase ends when the transitions the swap started on the face itself have finished
// or been cancelled, as the engine runs them. Vue's own rule (the longest duration plus 1 ms,
// counted from when it swaps) would end it up to a frame before the transform has: the engine
// starts a transition in the frame after the swap, or later. A phase that Vue has cancelled in the
// meantime (the face leaving again before it had entered) finds its `done` stale; Vue ignores it.

/** Swaps `from` for `to` on `el` now, and calls `done` once the transitions this started are over. */
export function startFlipPhase(el: Element, from: string, to: string, done: () => void): void {
  // Reading the computed style resolves it with "-from" in place: the transitions' start.
  void getComputedStyle(el).transitionDuration;
  el.classList.remove(from);
  el.classList.add(to);
  // The element's own transitions (not its children's), there from the swap on.
  const transitions = el.getAnimations().filter((a) => 'transitionProperty' in a);
  if (transitions.length === 0) {
    done();
    return;
  }
  void Promise.allSettled(transitions.map((t) => t.finished)).then(() => done());
}
