import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import { failedScreen, screenChunk, watchScreenLoads } from './screenLoad';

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
