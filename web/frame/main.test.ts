import { describe, expect, it, vi } from 'vitest';

const steps = vi.hoisted(() => [] as string[]);
const markers = vi.hoisted(() => ({
  pinia: { id: 'pinia' },
  router: { id: 'router', isReady: () => Promise.resolve() },
  elementPlus: { id: 'element-plus' },
}));

vi.mock('vue', async (original) => ({
  ...(await original<typeof import('vue')>()),
  createApp: (root: { __name?: string }) => {
    steps.push('createApp');
    const app = {
      root,
      use(plugin: { id: string }) {
        steps.push(`use ${plugin.id}`);
        return app;
      },
      component() {
        return app;
      },
      mount(selector: string) {
        steps.push(`mount ${selector}`);
      },
    };
    return app;
  },
}));
vi.mock('pinia', async (original) => ({ ...(await original<typeof import('pinia')>()), createPinia: () => markers.pinia }));
vi.mock('./router', () => ({ router: markers.router }));
vi.mock('element-plus', () => ({ default: markers.elementPlus }));
vi.mock('./icons', () => ({ registerElementIcons: () => steps.push('icons') }));
vi.mock('@/core/offlineAlert', () => ({ watchNetworkStatus: () => steps.push('watchNetworkStatus') }));
vi.mock('./serviceWorker', () => ({
  registerServiceWorker: () => {
    steps.push('registerServiceWorker');
    return new Promise(() => {});
  },
}));

describe('bootstrap', () => {
  it('builds, installs, registers icons, mounts, then starts the offline alert and the worker', async () => {
    await import('./main');
    expect(steps).toEqual([
      'createApp',
      'use pinia',
      'use router',
      'use element-plus',
      'icons',
      'mount #app',
      'watchNetworkStatus',
      'registerServiceWorker',
    ]);
  });
});
