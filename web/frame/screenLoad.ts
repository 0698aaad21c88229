// Screens whose script comes in a chunk of its own, and what the page shows when such a chunk
// cannot be fetched (the network failed, or the program serving the page holds other files).
import { shallowRef } from 'vue';
import { isNavigationFailure, NavigationFailureType, START_LOCATION, type Router } from 'vue-router';
import { failureText, logPageFailure } from '@/core/supportLog';

/** The name of the signed-in layout's route, the parent of every screen with the dock. */
export const LAYOUT_ROUTE = 'layout';

/** A screen's chunk that did not load; `cause` is what the script engine rejected with. */
export class ScreenLoadError extends Error {
  constructor(readonly cause: unknown) {
    super(`screen did not load: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'ScreenLoadError';
  }
}

/**
 * The address whose screen could not be loaded, while the page shows its load-failure screen:
 * inside the signed-in layout's content area when the layout is up (the dock, the socket, the
 * light relay and the sync go on beside it), else in place of the whole page.
 */
export const failedScreen = shallowRef<string | null>(null);

/** A route component loaded on first use; a failed load rejects as a ScreenLoadError. */
export function screenChunk<T>(load: () => Promise<T>): () => Promise<T> {
  return () =>
    load().catch((error: unknown) => {
      throw new ScreenLoadError(error);
    });
}

/**
 * A screen that cannot be loaded leaves the router where it was (on a first load: nothing to
 * show) and sets `failedScreen`; the next navigation that arrives anywhere (a tap on another
 * entry, or on the entry of the screen already shown) clears it. Other navigation errors keep
 * going to the console as they would without a handler.
 */
export function watchScreenLoads(router: Router): void {
  router.onError((error: unknown, to) => {
    if (error instanceof ScreenLoadError) {
      console.error(error.cause);
      logPageFailure('frame', `screen ${to.path} did not load: ${failureText(error.cause)}`);
      failedScreen.value = to.fullPath;
    } else {
      console.error(error);
    }
  });
  router.afterEach((_to, _from, failure) => {
    if (!failure || isNavigationFailure(failure, NavigationFailureType.duplicated)) failedScreen.value = null;
  });
}

/** The entry script this document runs, and the one the page's origin serves now. */
async function entryScripts(): Promise<{ running: string | null; served: string | null }> {
  const entry = /<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/;
  const running = document.querySelector<HTMLScriptElement>('script[type="module"][src]')?.getAttribute('src') ?? null;
  try {
    // A query of its own, so that neither the HTTP cache nor the worker's stored page answers.
    const answer = await fetch('/index.html?current-build', { cache: 'no-store' });
    if (!answer.ok) return { running, served: null };
    return { running, served: (await answer.text()).match(entry)?.[1] ?? null };
  } catch {
    return { running, served: null };
  }
}

/**
 * "重新加载" of the load-failure screen: the screen's chunk is fetched again (the script
 * engines of chromium and WebKit try a failed module fetch anew) by a fresh navigation to it,
 * and nothing else on the page is touched. Only where the origin now serves another build, whose
 * files this page's scripts do not name, does the page load anew at that address.
 */
export async function reloadScreen(router: Router, target: string): Promise<void> {
  const first = router.currentRoute.value === START_LOCATION;
  try {
    await (first ? router.replace(target) : router.push(target));
  } catch {
    /* shown again by the error handler */
  }
  if (failedScreen.value === null) return;
  const { running, served } = await entryScripts();
  if (running !== null && served !== null && running !== served) window.location.assign(target);
}
