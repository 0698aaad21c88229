// @vitest-environment node
// The stand-in's login, profile and logout, and the control interface the page tests rely on.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain ESM module without types
import { startBackend } from './server.mjs';

let backend: { url: string; close(): Promise<void> };
beforeAll(async () => {
  backend = await startBackend({ port: 0 });
});
afterAll(() => backend.close());
beforeEach(() => control('POST', '/reset'));

async function control(method: string, p: string, body?: unknown) {
  const r = await fetch(backend.url + '/__control' + p, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  return r.json();
}
async function call(method: string, p: string, body?: unknown, token?: string) {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) Object.assign(headers, { token, Authorization: `Bearer ${token}` });
  const r = await fetch(backend.url + '/api' + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await r.text();
  return { status: r.status, cors: r.headers.get('access-control-allow-origin'), body: text ? JSON.parse(text) : null };
}
const login = (account: string, password: string, stadium_id = '0') =>
  call('POST', '/admin/login', { stadium_id, account, password, device_type: 101, device_id: '12345678' });

describe('login', () => {
  it.each([
    { state: {}, tokenField: 'token', venueField: 'stadium_id' },
    { state: { authTokenField: 'access_token', authStadiumField: 'stadiumId' }, tokenField: 'access_token', venueField: 'stadiumId' },
  ])('answers the token in $tokenField and the venue in $venueField', async ({ state, tokenField, venueField }) => {
    await control('POST', '/state', state);
    const r = await login('demo', 'demo123');
    expect(r.body.code).toBe(1);
    expect(r.body.data[tokenField]).toMatch(/^tok-[0-9a-f]{24}$/);
    expect(r.body.data[venueField]).toBe(101);
    const p = await call('GET', '/admin/profile', undefined, r.body.data[tokenField]);
    expect(p.body).toEqual({
      code: 1,
      msg: 'ok',
      data: expect.objectContaining({ admin: expect.objectContaining({ account: 'demo', root: 1 }), stadium: { id: 101, name: '栖木台球（演示店）' } }),
    });
    expect(p.body.data.permissions).toContainEqual({ url: 'overview:read' });
  });

  it.each(['list', 'records', 'rows', 'data', 'stadiums'])('puts the venue list of a 312 answer in "%s"', async (form) => {
    await control('POST', '/state', { authListForm: form });
    const r = await login('chain', 'chain123');
    expect(r.body.code).toBe(312);
    expect(r.body.data[form].map((v: { stadium_id: number }) => v.stadium_id)).toEqual([101, 102]);
  });

  it('answers the list itself as data in the "array" form, then signs in to the chosen venue', async () => {
    await control('POST', '/state', { authListForm: 'array' });
    const first = await login('chain', 'chain123');
    expect(Array.isArray(first.body.data)).toBe(true);
    const second = await login('chain', 'chain123', '102');
    expect(second.body.data.stadium_id).toBe(102);
    const p = await call('GET', '/admin/profile', undefined, second.body.data.token);
    expect(p.body.data.stadium.id).toBe(102);
    expect((await login('chain', 'chain123', '999')).body).toMatchObject({ code: 0, msg: '无权登录该店铺' });
  });

  it.each([
    ['demo', 'wrong'],
    ['nobody', 'demo123'],
  ])('refuses %s / %s', async (account, password) => {
    expect((await login(account, password)).body).toEqual({ code: 0, msg: '账号或密码错误', data: null });
  });
});

describe('profile and logout', () => {
  it.each([
    { expiry: 'code', status: 200 },
    { expiry: 'status', status: 401 },
  ])('an unknown token expires with HTTP $status (and CORS)', async ({ expiry, status }) => {
    await control('POST', '/state', { authExpiry: expiry });
    const r = await call('GET', '/admin/profile', undefined, 'tok-unknown');
    expect([r.status, r.body.code, r.cors]).toEqual([status, 401, '*']);
  });

  it('logout ends the session', async () => {
    const token = (await login('demo', 'demo123')).body.data.token;
    expect((await call('POST', '/admin/logout', undefined, token)).body.code).toBe(1);
    expect((await call('GET', '/admin/profile', undefined, token)).body.code).toBe(401);
  });
});

describe('control interface', () => {
  it('answers scripted statuses for the given number of calls, records every request, then falls back', async () => {
    await control('POST', '/script', { method: 'POST', path: '/admin/login', status: 503, body: { code: 503, msg: 'busy' }, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await login('demo', 'demo123')).status);
    expect(statuses).toEqual([503, 503, 200]);
    const recorded = await control('GET', '/requests?path=/admin/login');
    expect(recorded).toHaveLength(3);
    expect(recorded[0]).toMatchObject({ method: 'POST', body: { account: 'demo' } });
  });

  it('drops a connection without an answer', async () => {
    await control('POST', '/script', { path: '/admin/profile', drop: true });
    await expect(call('GET', '/admin/profile')).rejects.toThrow();
    expect((await call('GET', '/admin/profile')).body.code).toBe(401);
  });

  it('answers preflights with CORS', async () => {
    const r = await fetch(backend.url + '/api/admin/login', { method: 'OPTIONS' });
    expect([r.status, r.headers.get('access-control-allow-headers')]).toEqual([204, 'Content-Type, token, Authorization']);
  });
});
