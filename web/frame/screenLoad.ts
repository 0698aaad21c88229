// Screens whose script comes in a chunk of its own, and what the page shows when such a chunk
// cannot be fetched (the network failed, or the program serving the page holds other files).
import { shallowRef } from 'vue';
import type { Router } from 'vue-router';

/** A screen's chunk that did not load; `cause` is what the script engine rejected with. */
export class ScreenLoadError extends Error {
  constructor(readonly cause: unknown) {
    super(`screen did not load: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'ScreenLoadError';
  }
}

/** The address whose screen could not be loaded, while the page shows its load-failure screen. */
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
 * show): the root then shows the load-failure screen instead. Other navigation errors keep
 * going to the console as they would without a handler.
 */
export function watchScreenLoads(router: Router): void {
  router.onError((error: unknown, to) => {
    if (error instanceof ScreenLoadError) {
      console.error(error.cause);
      failedScreen.value = to.fullPath;
    } else {
      console.error(error);
    }
  });
}
