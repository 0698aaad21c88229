// Waiting for the page's own motion to end, for chromium (pass the function to `page.evaluate`)
// and for the real window (`layoutScript`, through WebDriver): a row easing back, a dialog or a
// toast sliding in, a flip. A fixed sleep is a guess at how long these take on a given machine;
// the engine knows when they end. Each page function must stay self-contained: it is sent to
// the page as its source text.

/**
 * Resolves once no animation or transition of finite length runs on `selector`'s element and
 * its subtree (the whole document without one), with how many it waited for. It looks again two
 * frames after each end, since a change just made starts its transition in a later frame (Vue's
 * transitions add their classes over two frames) and one motion may start the next. Endless
 * ones (a loading spinner) are left out. Needs the page's real frames: not for a page whose
 * clock a test has installed. (`void` in its type lets `page.evaluate(motionEnded)` go without
 * an argument.)
 */
export async function motionEnded(selector?: string | void): Promise<number> {
  const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
  let waited = 0;
  for (;;) {
    await frame();
    await frame();
    const root = selector ? document.querySelector(selector) : null;
    if (selector && !root) return waited;
    const moving = (root ? root.getAnimations({ subtree: true }) : document.getAnimations()).filter(
      (a) => (a.playState === 'running' || a.pending) && a.effect?.getComputedTiming().endTime !== Infinity,
    );
    if (moving.length === 0) return waited;
    waited += moving.length;
    // a transition cut short rejects its `finished`: it has ended all the same
    await Promise.allSettled(moving.map((a) => a.finished));
  }
}
