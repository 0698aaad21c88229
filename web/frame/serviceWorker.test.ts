import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerServiceWorker } from './serviceWorker';

afterEach(() => {
  delete (navigator as { serviceWorker?: unknown }).serviceWorker;
  vi.restoreAllMocks();
});

function withWorkers(register: (url: string) => Promise<unknown>) {
  Object.defineProperty(navigator, 'serviceWorker', { value: { register: vi.fn(register) }, configurable: true });
  return (navigator as unknown as { serviceWorker: { register: ReturnType<typeof vi.fn> } }).serviceWorker.register;
}

describe('registerServiceWorker', () => {
  it.each([
    ['succeeds', () => Promise.resolve({})],
    ['fails quietly', () => Promise.reject(new Error('SecurityError'))],
  ])('registers "/sw.js" with the default options and %s', async (_name, outcome) => {
    const quiet = [vi.spyOn(console, 'error'), vi.spyOn(console, 'warn'), vi.spyOn(console, 'log')];
    const register = withWorkers(outcome);
    await expect(registerServiceWorker()).resolves.toBeUndefined();
    expect(register.mock.calls).toEqual([['/sw.js']]);
    for (const spy of quiet) expect(spy).not.toHaveBeenCalled();
  });

  it('does nothing without a service worker interface', async () => {
    expect('serviceWorker' in navigator).toBe(false);
    await expect(registerServiceWorker()).resolves.toBeUndefined();
  });
});
