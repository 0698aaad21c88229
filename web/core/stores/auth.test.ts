import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AxiosError, type InternalAxiosRequestConfig } from 'axios';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('element-plus', () => ({ ElMessage: vi.fn(), ElMessageBox: { alert: vi.fn(), confirm: vi.fn() } }));
vi.mock('../offlineAlert', () => ({ showNetworkDisconnected: vi.fn(), watchNetworkStatus: vi.fn() }));

import { ElMessage, ElMessageBox } from 'element-plus';
import { apiClient, browserHooks } from '../http';
import { loginDefaults } from '../authApi';
import { ProfileLoadError, useAuthStore, type AuthUser } from './auth';

type Answer = { status: number; body?: unknown } | 'drop';
interface Sent {
  method?: string;
  url?: string;
  body: any;
  token: unknown;
}

/** Answers by "METHOD path"; each route's answers are used in order, the last one repeats. */
function backend(routes: Record<string, Answer[]>) {
  const sent: Sent[] = [];
  const used: Record<string, number> = {};
  apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
    const key = `${config.method?.toUpperCase()} ${config.url}`;
    sent.push({
      method: config.method,
      url: config.url,
      body: config.data ? JSON.parse(String(config.data)) : undefined,
      token: config.headers.get('token'),
    });
    const list = routes[key];
    if (!list) throw new Error('unexpected request ' + key);
    const n = (used[key] = (used[key] ?? 0) + 1);
    const a = list[Math.min(n - 1, list.length - 1)];
    if (a === 'drop') throw new AxiosError('Network Error', 'ERR_NETWORK', config, {});
    const response = { data: a.body, status: a.status, statusText: '', headers: {}, config, request: {} };
    if (a.status >= 200 && a.status < 300) return response;
    throw new AxiosError(`Request failed with status code ${a.status}`, 'ERR_BAD_RESPONSE', config, {}, response);
  };
  return sent;
}

async function settle<T>(p: Promise<T>): Promise<{ ok: boolean; value: any }> {
  const out = p.then(
    (value) => ({ ok: true, value }),
    (value) => ({ ok: false, value }),
  );
  await vi.runAllTimersAsync();
  return out;
}

const env = (code: unknown, data: unknown = null, msg = '') => ({ status: 200, body: { code, msg, data } });
const profile = (over: Record<string, unknown> = {}) =>
  env(1, {
    admin: { id: 9, account: 'zhang', name: '张三', root: 0 },
    permissions: [{ url: 'overview:read' }, { url: '' }, { url: 'table:open' }, {}],
    stadium: { id: 30 },
    ...over,
  });
const form = (over: Partial<ReturnType<typeof loginDefaults>> = {}) => ({ ...loginDefaults('zhang', 'pw-123'), ...over });
const storedKeys = () =>
  ['access_token', 'auth_user', 'admin_profile', 'stadium_id'].filter((k) => localStorage.getItem(k) !== null);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  history.replaceState(null, '', '/login');
  vi.mocked(ElMessage).mockClear();
  vi.mocked(ElMessageBox.confirm).mockReset();
  vi.spyOn(browserHooks, 'replacePage').mockImplementation(() => {});
  vi.spyOn(browserHooks, 'isOffline').mockReturnValue(false);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  setActivePinia(createPinia());
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('hasPermission', () => {
  const user = (role: AuthUser['role'], permissions: string[]): AuthUser => ({
    id: '1',
    username: 'u',
    nickname: 'u',
    role,
    permissions,
  });
  it.each([
    { who: 'signed out', user: null, code: '', expected: true },
    { who: 'signed out', user: null, code: 'overview:read', expected: true },
    { who: 'empty list', user: user('regular', []), code: 'overview:read', expected: true },
    { who: 'no ":" anywhere', user: user('regular', ['overview', 'table']), code: 'order:settle', expected: true },
    { who: 'exact match', user: user('regular', ['overview:read', 'table']), code: 'overview:read', expected: true },
    { who: 'no match', user: user('regular', ['overview:read']), code: 'order:settle', expected: false },
    { who: 'prefix is not a match', user: user('regular', ['overview:read']), code: 'overview', expected: false },
    { who: 'empty code', user: user('regular', ['overview:read']), code: '', expected: true },
    { who: 'missing code', user: user('regular', ['overview:read']), code: undefined, expected: true },
    { who: 'admin role', user: user('admin', ['overview:read']), code: 'order:settle', expected: true },
    { who: '"*" permission', user: user('regular', ['overview:read', '*']), code: 'order:settle', expected: true },
  ])('$who, code "$code" -> $expected', ({ user: u, code, expected }) => {
    const auth = useAuthStore();
    auth.user = u;
    expect(auth.hasPermission(code)).toBe(expected);
  });
});

describe('store creation from storage', () => {
  it('drops broken JSON and keeps the token', () => {
    localStorage.setItem('access_token', 'tok');
    localStorage.setItem('auth_user', '{broken');
    localStorage.setItem('admin_profile', '[1,');
    localStorage.setItem('stadium_id', '12');
    const auth = useAuthStore();
    expect([auth.user, auth.profile, auth.isLoggedIn, auth.stadiumId]).toEqual([null, null, true, '12']);
    expect(storedKeys()).toEqual(['access_token', 'stadium_id']);
  });

  it('reads a stored session', () => {
    const u: AuthUser = { id: '9', username: 'zhang', nickname: '张三', role: 'regular', permissions: ['a:b'] };
    localStorage.setItem('auth_user', JSON.stringify(u));
    localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 9 } }));
    const auth = useAuthStore();
    expect([auth.user, auth.profile, auth.isLoggedIn, auth.permissions]).toEqual([u, { admin: { id: 9 } }, false, ['a:b']]);
  });
});

describe('login', () => {
  it.each([
    { name: 'token and numeric stadium_id', answer: env(1, { token: 't1', stadium_id: 12 }), prof: profile({ stadium: { id: 0 } }), token: 't1', venue: '12' },
    { name: 'access_token and stadiumId', answer: env(1, { access_token: 't2', stadiumId: '7' }), prof: profile({ stadium: {} }), token: 't2', venue: '7' },
    { name: 'empty token, then access_token', answer: env(1, { token: '', access_token: 't3' }), prof: profile({ stadium: undefined }), token: 't3', venue: '5' },
    { name: 'code 0 with a token', answer: env(0, { token: 't4', stadium_id: 12 }), prof: profile(), token: 't4', venue: '30' },
  ])('$name', async ({ answer, prof, token, venue }) => {
    const sent = backend({ 'POST /admin/login': [answer], 'GET /admin/profile': [prof] });
    const auth = useAuthStore();
    const r = await settle(auth.login(form({ stadium_id: '5' })));
    expect(r).toEqual({ ok: true, value: { needStadium: false } });
    expect([auth.token, auth.stadiumId, auth.loading]).toEqual([token, venue, false]);
    expect(auth.user).toEqual({ id: '9', username: 'zhang', nickname: '张三', role: 'regular', permissions: ['overview:read', 'table:open'] });
    expect([localStorage.getItem('access_token'), localStorage.getItem('stadium_id')]).toEqual([token, venue]);
    expect(JSON.parse(localStorage.getItem('auth_user')!)).toEqual(auth.user);
    expect(JSON.parse(localStorage.getItem('admin_profile')!)).toEqual(prof.body.data);
    // The profile request already carries the new token.
    expect(sent.map((s) => [s.method, s.url, s.token])).toEqual([
      ['post', '/admin/login', undefined],
      ['get', '/admin/profile', token],
    ]);
    expect(sent[0].body).toMatchObject({ account: 'zhang', password: 'pw-123', device_type: 101, stadium_id: '5' });
    expect(sent[0].body.device_id).toMatch(/^[1-9][0-9]{7}$/);
  });

  it.each([
    { name: 'wrong password', answer: env(0, null, '账号或密码错误'), message: '账号或密码错误' },
    { name: 'code 1 without token', answer: env(1, {}, '缺少令牌'), message: '缺少令牌' },
    { name: 'no msg, no token', answer: env(0, { token: '' }), message: '登录接口未返回 token' },
    { name: 'token that is not text', answer: env(1, { token: 12345 }), message: '登录接口未返回 token' },
    { name: 'data a list', answer: env(1, [{ token: 'x' }]), message: '登录接口未返回 token' },
  ])('fails and stays signed out: $name', async ({ answer, message }) => {
    localStorage.setItem('stadium_id', '3');
    const sent = backend({ 'POST /admin/login': [answer] });
    const auth = useAuthStore();
    const r = await settle(auth.login(form()));
    expect(r.ok).toBe(false);
    expect(r.value.message).toBe(message);
    expect([auth.token, auth.user, auth.stadiumId, auth.loading]).toEqual(['', null, '', false]);
    expect(storedKeys()).toEqual([]);
    expect(sent).toHaveLength(1);
  });

  it.each([
    { name: 'profile refused with msg', prof: [env(0, null, '账号已停用')], message: '账号已停用', kind: 'refused' },
    { name: 'profile without admin', prof: [env(1, { permissions: [] })], message: '获取用户资料失败', kind: 'refused' },
    { name: 'profile "1" as text', prof: [{ ...profile(), body: { ...profile().body, code: '1' } }], message: '获取用户资料失败', kind: 'refused' },
    { name: 'profile unreachable', prof: ['drop' as const], message: '无法连接服务器，请检查网络', kind: 'network' },
  ])('clears the session when the $name', async ({ prof, message, kind }) => {
    backend({ 'POST /admin/login': [env(1, { token: 'tok', stadium_id: 1 })], 'GET /admin/profile': prof });
    const auth = useAuthStore();
    const r = await settle(auth.login(form()));
    expect(r.value).toBeInstanceOf(ProfileLoadError);
    expect([r.value.message, r.value.kind]).toEqual([message, kind]);
    expect([auth.token, auth.user, auth.profile, auth.loading]).toEqual(['', null, null, false]);
    expect(storedKeys()).toEqual([]);
  });

  it('writes the answer to the console without its tokens', async () => {
    backend({ 'POST /admin/login': [env(1, { token: 'SECRET-A', access_token: 'SECRET-B', stadium_id: 2 })], 'GET /admin/profile': [profile()] });
    await settle(useAuthStore().login(form()));
    const logged = JSON.stringify(vi.mocked(console.log).mock.calls);
    expect(logged).toContain('登录接口返回：');
    expect(logged).toContain('"stadium_id":2');
    expect(logged).not.toMatch(/SECRET|pw-123/);
  });

  it('is loading while the request runs', async () => {
    backend({ 'POST /admin/login': [env(0, null, 'no')] });
    const auth = useAuthStore();
    const p = settle(auth.login(form()));
    expect(auth.loading).toBe(true);
    await p;
    expect(auth.loading).toBe(false);
  });
});

describe('venue choice (code 312)', () => {
  const venues = [
    { stadium_id: 1, stadium_name: '一店' },
    { stadium_id: 2, stadium_name: '二店' },
  ];
  it.each([
    { name: 'data is the list', data: venues, list: venues },
    { name: 'list', data: { list: venues }, list: venues },
    { name: 'records', data: { records: venues }, list: venues },
    { name: 'rows', data: { rows: venues }, list: venues },
    { name: 'data', data: { data: venues }, list: venues },
    { name: 'stadiums', data: { stadiums: venues }, list: venues },
    { name: 'first list field wins', data: { list: 'x', records: null, rows: [venues[1]], stadiums: venues }, list: [venues[1]] },
    { name: 'no list', data: { total: 2 }, list: [] },
    { name: 'no data', data: null, list: [] },
  ])('$name', async ({ data, list }) => {
    localStorage.setItem('stadium_id', '4');
    const sent = backend({ 'POST /admin/login': [env(312, data, '请选择店铺登录')] });
    const auth = useAuthStore();
    const r = await settle(auth.login(form()));
    expect(r.value).toEqual({ needStadium: true, stadiums: list, message: '请选择店铺登录' });
    expect([auth.token, auth.stadiumId, auth.user]).toEqual(['', '4', null]);
    expect(storedKeys()).toEqual(['stadium_id']);
    expect(sent).toHaveLength(1);
  });

  it('gives an empty message when the answer has none', async () => {
    backend({ 'POST /admin/login': [{ status: 200, body: { code: 312, data: [] } }] });
    const r = await settle(useAuthStore().login(form()));
    expect(r.value).toEqual({ needStadium: true, stadiums: [], message: '' });
  });
});

describe('fetchProfile', () => {
  it.each([
    { name: 'root 1', admin: { id: 1, account: 'a', name: '甲', root: 1 }, role: 'admin', nickname: '甲' },
    { name: 'root 0', admin: { id: 1, account: 'a', name: '甲', root: 0 }, role: 'regular', nickname: '甲' },
    { name: 'root 2', admin: { id: 1, account: 'a', name: '甲', root: 2 }, role: 'regular', nickname: '甲' },
    { name: 'root "1"', admin: { id: 1, account: 'a', name: '甲', root: '1' }, role: 'regular', nickname: '甲' },
    { name: 'no name', admin: { id: 1, account: 'a', name: '', root: 1 }, role: 'admin', nickname: 'a' },
  ])('maps $name', async ({ admin, role, nickname }) => {
    localStorage.setItem('access_token', 'tok');
    backend({ 'GET /admin/profile': [env(1, { admin, permissions: 'none' })] });
    const auth = useAuthStore();
    await settle(auth.fetchProfile());
    expect(auth.user).toEqual({ id: '1', username: 'a', nickname, role, permissions: [] });
  });

  it.each([
    { name: 'a venue id', stadium: { id: 30 }, venue: '30' },
    { name: 'venue 0', stadium: { id: 0 }, venue: '12' },
    { name: 'an empty venue id', stadium: { id: '' }, venue: '12' },
    { name: 'no venue', stadium: undefined, venue: '12' },
  ])('with $name keeps or replaces the venue', async ({ stadium, venue }) => {
    localStorage.setItem('access_token', 'tok');
    localStorage.setItem('stadium_id', '12');
    backend({ 'GET /admin/profile': [profile({ stadium })] });
    const auth = useAuthStore();
    await settle(auth.fetchProfile());
    expect([auth.stadiumId, localStorage.getItem('stadium_id')]).toEqual([venue, venue]);
  });

  it('sends nothing without a token', async () => {
    const sent = backend({});
    await settle(useAuthStore().fetchProfile());
    expect(sent).toEqual([]);
  });

  it.each([
    { name: 'refused by code', answers: [env(0, null, '无权访问')], kind: 'refused', message: '无权访问', status: undefined },
    { name: 'HTTP 403', answers: [{ status: 403, body: {} }], kind: 'refused', message: '服务器错误（403）', status: 403 },
    { name: 'HTTP 500 after resends', answers: [{ status: 500 }], kind: 'network', message: '服务器错误（500）', status: 500 },
    { name: 'no answer', answers: ['drop' as const], kind: 'network', message: '无法连接服务器，请检查网络', status: undefined },
    { name: 'envelope 401', answers: [env(401, null, '过期')], kind: 'expired', message: '过期', status: 200 },
    { name: 'HTTP 401', answers: [{ status: 401, body: {} }], kind: 'expired', message: '服务器错误（401）', status: 401 },
  ])('fails as "$kind" when $name and changes nothing itself', async ({ answers, kind, message, status }) => {
    history.replaceState(null, '', '/login');
    localStorage.setItem('access_token', 'tok');
    localStorage.setItem('stadium_id', '12');
    backend({ 'GET /admin/profile': answers as Answer[] });
    const auth = useAuthStore();
    const r = await settle(auth.fetchProfile());
    expect(r.value).toBeInstanceOf(ProfileLoadError);
    expect([r.value.kind, r.value.message, r.value.status]).toEqual([kind, message, status]);
    expect([auth.token, auth.stadiumId]).toEqual(['tok', '12']);
    expect(storedKeys()).toEqual(['access_token', 'stadium_id']);
  });
});

describe('ensureProfile (route guard)', () => {
  beforeEach(() => {
    history.replaceState(null, '', '/overview');
    localStorage.setItem('access_token', 'tok');
  });

  it('loads the profile and goes on', async () => {
    backend({ 'GET /admin/profile': [profile()] });
    const auth = useAuthStore();
    expect((await settle(auth.ensureProfile())).value).toBe(true);
    expect(auth.profile).not.toBeNull();
  });

  it('ends the session on a refusal and shows the back end message as text', async () => {
    backend({ 'GET /admin/profile': [env(0, null, '<i>账号已停用</i>')] });
    const auth = useAuthStore();
    expect((await settle(auth.ensureProfile())).value).toBe('/login');
    expect([auth.token, storedKeys()]).toEqual(['', []]);
    expect(vi.mocked(ElMessage).mock.calls.map((c) => c[0])).toEqual([{ type: 'error', message: '<i>账号已停用</i>' }]);
  });

  it('stops on expiry (the login page is being loaded)', async () => {
    backend({ 'GET /admin/profile': [env(401, null, '过期')] });
    const auth = useAuthStore();
    expect((await settle(auth.ensureProfile())).value).toBe(false);
    expect(auth.token).toBe('');
    expect(browserHooks.replacePage).toHaveBeenCalledTimes(1);
  });

  it('offers to try again after a network failure', async () => {
    const sent = backend({ 'GET /admin/profile': ['drop', 'drop', 'drop', profile()] });
    vi.mocked(ElMessageBox.confirm).mockResolvedValueOnce('confirm' as never);
    const auth = useAuthStore();
    expect((await settle(auth.ensureProfile())).value).toBe(true);
    expect(sent).toHaveLength(4);
    expect(vi.mocked(ElMessageBox.confirm).mock.calls[0][2]).toMatchObject({ confirmButtonText: '重试', cancelButtonText: '退出登录' });
  });

  it('logs out after a network failure when asked to', async () => {
    const sent = backend({ 'GET /admin/profile': [{ status: 502 }], 'POST /admin/logout': [env(1)] });
    vi.mocked(ElMessageBox.confirm).mockRejectedValueOnce('cancel');
    const auth = useAuthStore();
    expect((await settle(auth.ensureProfile())).value).toBe('/login');
    expect(sent.map((s) => s.url)).toEqual(['/admin/profile', '/admin/profile', '/admin/profile', '/admin/logout']);
    expect([auth.token, storedKeys()]).toEqual(['', []]);
  });
});

describe('logout', () => {
  it.each([
    { name: 'accepted', answer: env(1) as Answer },
    { name: 'failing (silent)', answer: { status: 500 } as Answer },
  ])('always clears the session when $name', async ({ answer }) => {
    localStorage.setItem('access_token', 'tok');
    localStorage.setItem('auth_user', '{}');
    const sent = backend({ 'POST /admin/logout': [answer] });
    const auth = useAuthStore();
    await settle(auth.logout());
    expect(sent[0]).toMatchObject({ method: 'post', url: '/admin/logout', token: 'tok' });
    expect([auth.token, auth.user, storedKeys()]).toEqual(['', null, []]);
    expect(ElMessage).not.toHaveBeenCalled();
  });

  it('sends nothing without a token and still clears', async () => {
    localStorage.setItem('stadium_id', '3');
    const sent = backend({});
    const auth = useAuthStore();
    await settle(auth.logout());
    expect(sent).toEqual([]);
    expect([auth.stadiumId, storedKeys()]).toEqual(['', []]);
  });
});
