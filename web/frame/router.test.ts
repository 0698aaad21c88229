import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory } from 'vue-router';

const profileAnswer = vi.hoisted(() => ({ current: null as unknown }));
vi.mock('@/core/authApi', async (original) => ({
  ...(await original<typeof import('@/core/authApi')>()),
  authApi: {
    login: vi.fn(),
    logout: vi.fn(async () => ({ code: 1, msg: 'ok', data: null })),
    profile: vi.fn(async () => profileAnswer.current),
  },
}));

import { authApi } from '@/core/authApi';
import { useAuthStore } from '@/core/stores/auth';
import { createAppRouter, routes } from './router';

interface Session {
  token?: string;
  role?: 'admin' | 'regular';
  permissions?: string[];
  profile?: boolean;
}

function signIn(session: Session) {
  const auth = useAuthStore();
  auth.token = session.token ?? '';
  if (session.permissions || session.role) {
    auth.user = {
      id: '7',
      username: 'staff',
      nickname: 'Staff',
      role: session.role ?? 'regular',
      permissions: session.permissions ?? [],
    };
  }
  auth.profile = session.profile === false ? null : { admin: { id: 7, account: 'staff' } };
}

async function land(target: string) {
  const router = createAppRouter(createMemoryHistory());
  await router.push(target);
  return router.currentRoute.value;
}

const TITLE = ' - 栖木计费系统';
const staff = (permissions: string[]): Session => ({ token: 't', permissions });

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  vi.mocked(authApi.profile).mockClear();
});
afterEach(() => vi.restoreAllMocks());

describe('navigation guard', () => {
  it.each<[string, Session, string, string, string]>([
    ['member screen with a query, signed out', {}, '/member?tab=cards&x=1', '/login?redirect=%2Fmember%3Ftab%3Dcards%26x%3D1', '登录'],
    ['root, signed out', {}, '/', '/login?redirect=%2Foverview', '登录'],
    ['unknown deep address, signed out', {}, '/a/b/c/d', '/login?redirect=%2Foverview', '登录'],
    ['no-permission screen, signed out', {}, '/403', '/login?redirect=%2F403', '登录'],
    ['login page, signed out', {}, '/login', '/login', '登录'],
    ['login page, signed in', staff(['overview:read']), '/login', '/overview', '概况'],
    ['root, signed in', staff(['overview:read']), '/', '/overview', '概况'],
    ['unknown deep address, signed in', staff(['overview:read']), '/x/y/z', '/overview', '概况'],
    ['overview without its permission', staff(['member:read']), '/overview', '/403', '无权限'],
    ['no-permission screen for anyone signed in', staff(['member:read']), '/403', '/403', '无权限'],
    ['exact permission', staff(['member:read', 'overview:read']), '/member', '/member', '会员'],
    ['two routes share order:read (hang-account)', staff(['order:read']), '/hang-account', '/hang-account', '挂账'],
    ['two routes share order:read (order)', staff(['order:read']), '/order', '/order', '订单'],
    ['codes without ":" pass every route', staff(['dashboard', 'report']), '/setting', '/setting', '设置'],
    ['an empty permission list passes every route', staff([]), '/report', '/report', '报表'],
    ['the admin role passes', { token: 't', role: 'admin', permissions: ['member:read'] }, '/data', '/data', '数据'],
    ['"*" passes', staff(['*', 'member:read']), '/app', '/app', '应用'],
  ])('%s: %s lands on %s, titled %s', async (_name, session, target, expected, title) => {
    signIn(session);
    const route = await land(target);
    expect(route.fullPath).toBe(expected);
    expect(document.title).toBe(`${title}${TITLE}`);
    expect(authApi.profile).not.toHaveBeenCalled();
  });

  it('the login redirect decodes back to the target', async () => {
    const router = createAppRouter(createMemoryHistory());
    await router.push('/member?q=a%2Fb%3Dc#top');
    const redirect = String(router.currentRoute.value.query.redirect);
    signIn(staff(['member:read']));
    await router.push(redirect);
    expect(router.currentRoute.value.path).toBe('/member');
    expect(router.currentRoute.value.query.q).toBe('a/b=c');
    expect(router.currentRoute.value.hash).toBe('#top');
  });

  it.each([
    ['permission granted', ['overview:read'], '/overview', '/overview'],
    ['permission missing', ['member:read'], '/overview', '/403'],
  ])('loads a missing profile once, then checks it: %s', async (_name, urls, target, expected) => {
    profileAnswer.current = {
      code: 1,
      msg: 'ok',
      data: { admin: { id: 3, account: 'li', name: '李', root: 0 }, permissions: urls.map((url) => ({ url })), stadium: { id: 12 } },
    };
    signIn({ token: 't', profile: false });
    const route = await land(target);
    expect(route.fullPath).toBe(expected);
    expect(authApi.profile).toHaveBeenCalledTimes(1);
    expect(useAuthStore().user?.permissions).toEqual(urls);
  });

  it('a refused profile ends the session on the login screen instead of an empty window', async () => {
    profileAnswer.current = { code: 0, msg: '账号已停用', data: null };
    localStorage.setItem('access_token', 't');
    signIn({ token: 't', profile: false });
    const route = await land('/member');
    expect(route.path).toBe('/login');
    expect(route.query.redirect).toBe('/member');
    expect(useAuthStore().isLoggedIn).toBe(false);
    expect(localStorage.getItem('access_token')).toBeNull();
  });
});

describe('route table', () => {
  it('names, permissions and menu keys of the signed-in screens', () => {
    const children = routes.find((r) => r.path === '/')!.children!;
    expect(children.map((c) => [c.path, c.meta?.permission, c.meta?.menuKey ?? null])).toEqual([
      ['hang-account', 'order:read', null],
      ['overview', 'overview:read', 'overview'],
      ['business', 'business:read', 'business'],
      ['goods', 'goods:read', 'goods'],
      ['assistant', 'assistant:read', 'assistant'],
      ['stock', 'stock:read', 'stock'],
      ['member', 'member:read', 'member'],
      ['order', 'order:read', 'order'],
      ['report', 'report:read', 'report'],
      ['setting', 'setting:read', 'setting'],
      ['data', 'data:read', 'data'],
      ['app', 'app:read', 'app'],
    ]);
    for (const c of children) {
      expect(c.name).toBe(c.path);
      if (c.meta?.menuKey) expect(c.meta.menuKey).toBe(c.name);
    }
  });
});
