// The side panel's flips as the page runs them, watched in the page itself, for chromium (pass
// the function to `page.evaluate`) and for the real window (`layoutScript`, through WebDriver).
// Each page function must stay self-contained: it is sent to the page as its source text.

export interface FaceEntered {
  face: string;
  /** the properties the new face was already transitioning in its first frame */
  firstFrame: string[];
  /** milliseconds from its coming in to the end of its flip classes (-1 while they last) */
  flipMs: number;
}

/** From now on records every face that comes into the side panel (read with `facesEntered`). */
export function watchFaces(): boolean {
  const w = window as unknown as { __facesEntered?: FaceEntered[] };
  if (w.__facesEntered) return true;
  const seen: FaceEntered[] = (w.__facesEntered = []);
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes) {
        if (!(n instanceof HTMLElement) || !n.classList.contains('panel-face')) continue;
        const at = performance.now();
        const entry: FaceEntered = { face: n.classList[1], firstFrame: [], flipMs: -1 };
        seen.push(entry);
        requestAnimationFrame(() => {
          entry.firstFrame = n
            .getAnimations()
            .map((a) => (a as CSSTransition).transitionProperty)
            .sort();
        });
        new MutationObserver((_, self) => {
          if ([...n.classList].some((c) => c.startsWith('panel-flip-'))) return;
          entry.flipMs = performance.now() - at;
          self.disconnect();
        }).observe(n, { attributes: true, attributeFilter: ['class'] });
      }
  }).observe(document.querySelector('.venue-panel')!, { childList: true });
  return true;
}

/** The faces recorded since `watchFaces`. */
export function facesEntered(): FaceEntered[] {
  return (window as unknown as { __facesEntered?: FaceEntered[] }).__facesEntered ?? [];
}

/** Each face in the side panel now: its kind, opacity and transform, and any flip class left. */
export function panelFaces(): { face: string; opacity: string; transform: string; flipClasses: string[] }[] {
  return [...document.querySelectorAll('.venue-panel > .panel-face')].map((el) => ({
    face: el.classList[1],
    opacity: getComputedStyle(el).opacity,
    transform: getComputedStyle(el).transform,
    flipClasses: [...el.classList].filter((c) => c.startsWith('panel-flip-')),
  }));
}

/** What `panelFaces` reads once `face` is the panel's only face and its flip is over. */
export const wholeFace = (face: string): ReturnType<typeof panelFaces> => [{ face, opacity: '1', transform: 'none', flipClasses: [] }];
