import { describe, expect, it, vi } from 'vitest';

// The HTTP client's chunk cannot be fetched (the page's server or the network is gone).
const loads = vi.hoisted(() => ({ count: 0 }));
vi.mock('./http', () => {
  loads.count++;
  throw new TypeError('Failed to fetch dynamically imported module: /assets/http-x.js');
});

import { authApi, loginDefaults } from './authApi';

describe('the auth requests without their HTTP client', () => {
  it.each([
    { name: 'login', send: () => authApi.login(loginDefaults('zhang', 'pw')) },
    { name: 'profile', send: () => authApi.profile() },
    { name: 'logout', send: () => authApi.logout() },
  ])('$name fails with the no-connection text, never the loader\'s English', async ({ send }) => {
    await expect(send()).rejects.toThrow(/^无法连接服务器，请检查网络$/);
  });

  it('fetches the client again on the next request after a failed fetch', async () => {
    const before = loads.count;
    await expect(authApi.profile()).rejects.toThrow('无法连接服务器，请检查网络');
    await expect(authApi.profile()).rejects.toThrow('无法连接服务器，请检查网络');
    expect(loads.count).toBe(before + 2);
  });
});
