import { describe, expect, it, vi } from 'vitest';

const steps = vi.hoisted(() => [] as string[]);
const markers = vi.hoisted(() => ({
  pinia: { id: 'pinia' },
  router: { id: 'router', isReady: () => Promise.resolve() },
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
vi.mock('@/core/offlineAlert', () => ({ watchNetworkStatus: () => steps.push('watchNetworkStatus') }));
vi.mock('./serviceWorker', () => ({
  registerServiceWorker: () => {
    steps.push('registerServiceWorker');
    return new Promise(() => {});
  },
}));

describe('bootstrap', () => {
  it('builds, installs, mounts, then starts the offline alert and the worker', async () => {
    await import('./main');
    expect(steps).toEqual([
      'createApp',
      'use pinia',
      'use router',
      'mount #app',
      'watchNetworkStatus',
      'registerServiceWorker',
    ]);
  });
});
