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

export interface SelectionFrame {
  /** the clicked tile's table id */
  tile: string;
  /** whether the tile carried its selection in that frame */
  selected: boolean;
  /** the ids of every tile that carried a selection in that frame, in the floor's order */
  marked: string[];
  /** the side panel's faces then, each with its flip classes ("open-face", "order-face panel-flip-leave-active") */
  faces: string[];
}

/**
 * From now on records, for every click on a tile, the tile and the side panel as they stand when
 * the frame after the click is drawn (read with `selectionFrames`). Read in that frame's first
 * animation callback: it is asked for while the click is still on its way to the page's own
 * handlers, so it runs before any callback the page asks for while it handles the click.
 */
export function watchSelectionFrames(): boolean {
  const w = window as unknown as { __selectionFrames?: SelectionFrame[] };
  if (w.__selectionFrames) return true;
  const seen: SelectionFrame[] = (w.__selectionFrames = []);
  document.addEventListener(
    'click',
    (e) => {
      const tile = e.target instanceof Element ? e.target.closest<HTMLElement>('.table-tile') : null;
      if (!tile) return;
      requestAnimationFrame(() => {
        const faces = [...document.querySelectorAll('.venue-panel > .panel-face')].map((f) =>
          [f.classList[1], ...[...f.classList].filter((c) => c.startsWith('panel-flip-'))].join(' '),
        );
        const marked = [...document.querySelectorAll<HTMLElement>('.table-tile.is-selected')].map((t) => t.dataset.tableId ?? '');
        seen.push({ tile: tile.dataset.tableId ?? '', selected: tile.classList.contains('is-selected'), marked, faces });
      });
    },
    true,
  );
  return true;
}

/** The frames recorded since `watchSelectionFrames`. */
export function selectionFrames(): SelectionFrame[] {
  return (window as unknown as { __selectionFrames?: SelectionFrame[] }).__selectionFrames ?? [];
}

/** Where the side panel's flip stood: a face on its way out, one on its way in, or none moving. */
export type FlipPhase = 'leave' | 'enter' | 'rest';

/**
 * From now on records, for every click that lands in the page, the phase of the side panel's
 * flip at that moment, before the page handles it (read with `clicksSeen`). A test of clicks
 * that come faster than the flip shows with it that they did.
 */
export function watchClicks(): boolean {
  const w = window as unknown as { __clicksSeen?: FlipPhase[] };
  if (w.__clicksSeen) return true;
  const seen: FlipPhase[] = (w.__clicksSeen = []);
  document.addEventListener(
    'click',
    () => {
      const classes = [...document.querySelectorAll('.venue-panel > .panel-face')].flatMap((f) => [...f.classList]);
      seen.push(classes.includes('panel-flip-leave-active') ? 'leave' : classes.includes('panel-flip-enter-active') ? 'enter' : 'rest');
    },
    true,
  );
  return true;
}

/** The phases recorded since `watchClicks`, one per click. */
export function clicksSeen(): FlipPhase[] {
  return (window as unknown as { __clicksSeen?: FlipPhase[] }).__clicksSeen ?? [];
}

/**
 * Makes both phases of the side panel's flip (its opacity and its transform) last `ms`, so that
 * clicks a test makes one after another land inside a flip on a machine of any speed. The flip's
 * own code waits for the transitions the engine runs, whatever their length.
 */
export function slowFlips(ms: number): boolean {
  const style = document.createElement('style');
  style.textContent = `.venue-panel > .panel-flip-enter-active, .venue-panel > .panel-flip-leave-active { transition-duration: ${ms}ms, ${ms}ms !important; }`;
  document.head.append(style);
  return true;
}

/** The side panel has a face on its way in. */
export function flipEntering(): boolean {
  return document.querySelector('.venue-panel > .panel-flip-enter-active') !== null;
}

/** The side panel has a face on its way out. */
export function flipLeaving(): boolean {
  return document.querySelector('.venue-panel > .panel-flip-leave-active') !== null;
}
