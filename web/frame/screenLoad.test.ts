import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import { failedScreen, reloadScreen, screenChunk, watchScreenLoads } from './screenLoad';

const Shown = { template: '<p>shown</p>' };
const fetchFailed = new TypeError('Failed to fetch dynamically imported module: /assets/MemberView-x.js');

function routerWith(routes: RouteRecordRaw[]) {
  const router = createRouter({ history: createMemoryHistory(), routes });
  watchScreenLoads(router);
  return router;
}

afterEach(() => {
  failedScreen.value = null;
  vi.restoreAllMocks();
});

describe('screens loaded with their route', () => {
  it('a chunk that does not load names the address in failedScreen and leaves the router where it was', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const router = routerWith([
      { path: '/stock', component: Shown },
      { path: '/member', component: screenChunk(() => Promise.reject(fetchFailed)) },
    ]);
    await router.push('/stock');
    await router.push('/member?tab=cards').catch(() => {});
    expect(failedScreen.value).toBe('/member?tab=cards');
    expect(router.currentRoute.value.path).toBe('/stock');
    expect(errors).toHaveBeenCalledWith(fetchFailed);
  });

  it.each([
    ['a guard that throws', () => Promise.resolve(Shown), true],
    ['a loaded screen', () => Promise.resolve(Shown), false],
  ])('%s does not show the load-failure screen', async (_, load, guardThrows) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const router = routerWith([{ path: '/member', component: screenChunk(load) }]);
    const refused = new Error('profile refused');
    if (guardThrows)
      router.beforeEach(() => {
        throw refused;
      });
    await router.push('/member').catch(() => {});
    expect(failedScreen.value).toBeNull();
    expect(router.currentRoute.value.path).toBe(guardThrows ? '/' : '/member');
    expect(errors.mock.calls).toEqual(guardThrows ? [[refused]] : []);
  });
});

/** The entry script this document says it runs (happy-dom would try to load a real one). */
function runningEntry(src: string) {
  const script = document.createElement('script');
  const query = document.querySelector.bind(document);
  vi.spyOn(document, 'querySelector').mockImplementation((selector: string) =>
    selector === 'script[type="module"][src]' ? Object.assign(script, { getAttribute: () => src }) : query(selector),
  );
}

describe('after a screen failed to load', () => {
  /** A screen whose chunk fails to load until `allow()` is called; `loads` counts the tries. */
  function flakyScreen() {
    const state = { loads: 0, allowed: false };
    const component = screenChunk(() => {
      state.loads++;
      return state.allowed ? Promise.resolve(Shown) : Promise.reject(fetchFailed);
    });
    return { state, component, allow: () => (state.allowed = true) };
  }

  it('sends one line to the support log naming the screen and what the engine said', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const lines = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const logged: unknown[][] = [];
    (globalThis as { __QEBO_SHELL__?: unknown }).__QEBO_SHELL__ = {
      isDesktopShell: true,
      invoke: async (...call: unknown[]) => void logged.push(call),
    };
    try {
      const router = routerWith([{ path: '/member', component: flakyScreen().component }]);
      await router.push('/member?card=6222').catch(() => {});
      expect(logged).toEqual([
        ['write_log', { level: 'error', source: 'frame', message: `screen /member did not load: ${fetchFailed.message}` }],
      ]);
    } finally {
      delete (globalThis as { __QEBO_SHELL__?: unknown }).__QEBO_SHELL__;
      lines.mockRestore();
    }
  });

  it.each([
    ['another screen', '/stock'],
    ['the screen already shown', '/overview'],
  ])('a navigation to %s clears the failure', async (_name, next) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const router = routerWith([
      { path: '/overview', component: Shown },
      { path: '/stock', component: Shown },
      { path: '/member', component: flakyScreen().component },
    ]);
    await router.push('/overview');
    await router.push('/member').catch(() => {});
    expect(failedScreen.value).toBe('/member');
    await router.push(next);
    expect(failedScreen.value).toBeNull();
    expect(router.currentRoute.value.path).toBe(next);
  });

  it('"重新加载" fetches the chunk again in place and shows the screen once it loads', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    const screen = flakyScreen();
    const router = routerWith([
      { path: '/overview', component: Shown },
      { path: '/member', component: screen.component },
    ]);
    await router.push('/overview');
    await router.push('/member?tab=cards').catch(() => {});
    // still failing: nothing served has changed, so the page stays where it is
    vi.stubGlobal('fetch', vi.fn(async () => new Response('<script type="module" crossorigin src="/assets/start-a.js"></script>')));
    runningEntry('/assets/start-a.js');
    await reloadScreen(router, '/member?tab=cards');
    expect([screen.state.loads, failedScreen.value, router.currentRoute.value.fullPath]).toEqual([2, '/member?tab=cards', '/overview']);
    screen.allow();
    await reloadScreen(router, '/member?tab=cards');
    expect([screen.state.loads, failedScreen.value, router.currentRoute.value.fullPath]).toEqual([3, null, '/member?tab=cards']);
    expect(assign).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it('loads the page anew only where the origin now serves another build', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    vi.stubGlobal('fetch', vi.fn(async () => new Response('<script type="module" crossorigin src="/assets/start-b.js"></script>')));
    runningEntry('/assets/start-a.js');
    const router = routerWith([
      { path: '/overview', component: Shown },
      { path: '/member', component: flakyScreen().component },
    ]);
    await router.push('/overview');
    await router.push('/member').catch(() => {});
    await reloadScreen(router, '/member');
    expect(assign.mock.calls).toEqual([['/member']]);
    vi.unstubAllGlobals();
  });
});
