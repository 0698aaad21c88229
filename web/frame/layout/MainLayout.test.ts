import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import ElementPlus from 'element-plus';
import { defineComponent, h } from 'vue';

const events = vi.hoisted(() => [] as string[]);
const lightStart = vi.hoisted(() => ({ impl: async () => {} }));
const uploadAnswer = vi.hoisted(() => ({ code: 1, msg: 'ok', data: { synced: true } }));
const bound = vi.hoisted(() => ({ upload: null as null | ((op: unknown) => Promise<unknown>) }));

vi.mock('@/light/controller', () => ({
  createLightController: () => ({
    start: () => {
      events.push('light.start');
      return lightStart.impl();
    },
    stop: () => events.push('light.stop'),
  }),
}));
vi.mock('@/localdb/syncQueue', () => ({
  syncQueue: {
    flush: async () => {},
    bindOnlineFlush: (upload: (op: unknown) => Promise<unknown>) => {
      events.push('sync.bind');
      bound.upload = upload;
      return () => events.push('sync.unbind');
    },
  },
}));
vi.mock('@/localdb/syncApi', () => ({
  syncApi: { uploadOperation: vi.fn(async () => uploadAnswer) },
}));
vi.mock('@/core/authApi', async (original) => ({
  ...(await original<typeof import('@/core/authApi')>()),
  authApi: {
    login: vi.fn(),
    profile: vi.fn(),
    logout: vi.fn(async () => {
      throw new Error('back end unreachable');
    }),
  },
}));

import MainLayout from './MainLayout.vue';
import { useAppStore } from '../stores/app';
import { useAuthStore } from '@/core/stores/auth';
import { useMessagesStore } from '@/core/stores/messages';
import { syncApi } from '@/localdb/syncApi';
import { FakeWebSocket } from '@/core/testing/fakeWebSocket';

const Screen = defineComponent({ render: () => h('div', { class: 'screen' }) });
const PATHS = ['overview', 'business', 'assistant', 'order', 'goods', 'member', 'stock', 'data', 'setting', 'app', 'hang-account'];

let wrapper: VueWrapper | null = null;
let router: Router;

async function mountAt(path: string, permissions: string[] = [], role: 'admin' | 'regular' = 'regular') {
  const auth = useAuthStore();
  auth.token = 'tok';
  auth.user = { id: '1', username: 'li', nickname: '小李', role, permissions };
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/login', component: Screen },
      { path: '/', component: MainLayout, children: PATHS.map((p) => ({ path: p, component: Screen })) },
    ],
  });
  await router.push(path);
  wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router, ElementPlus] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const labels = () => wrapper!.findAll('.dock-item').map((b) => b.text());
const active = () => wrapper!.findAll('.dock-item.is-active').map((b) => b.text());

beforeEach(() => {
  setActivePinia(createPinia());
  FakeWebSocket.install();
  localStorage.clear();
  localStorage.setItem('access_token', 'tok');
  events.length = 0;
  lightStart.impl = async () => {};
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const app = useAppStore();
  const messages = useMessagesStore();
  app.$onAction(({ name }) => {
    if (name === 'initTheme') events.push('theme');
  });
  messages.$onAction(({ name }) => {
    if (name === 'initMessageCenter' || name === 'stopMessageCenter') events.push(`messages.${name}`);
  });
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-theme');
  vi.restoreAllMocks();
});

describe('dock entries follow hasPermission', () => {
  const ALL = ['商品', '助教', '挂账', '结账', '会员', 'QEBO', '预订', '数据', '更多', '应用'];
  it.each<[string, string[], 'admin' | 'regular', string[]]>([
    ['business and member only', ['business:read', 'member:read'], 'regular', ['商品', '会员']],
    ['order keeps dock order', ['setting:read', 'overview:read'], 'regular', ['QEBO', '更多']],
    ['codes without ":" see all', ['dashboard'], 'regular', ALL],
    ['an empty list sees all', [], 'regular', ALL],
    ['the admin role sees all', ['member:read'], 'admin', ALL],
    ['no matching code sees none', ['report:read'], 'regular', []],
  ])('%s', async (_name, permissions, role, expected) => {
    await mountAt('/overview', permissions, role);
    expect(labels()).toEqual(expected);
  });

  it('follows a change of permissions', async () => {
    await mountAt('/overview', ['business:read']);
    useAuthStore().user!.permissions = ['member:read', 'data:read'];
    await flushPromises();
    expect(labels()).toEqual(['会员', '数据']);
  });
});

describe('dock navigation', () => {
  it.each([
    ['/hang-account', ['挂账']],
    ['/order', ['挂账']],
    ['/setting', ['更多']],
    ['/overview', ['QEBO']],
    ['/business', ['商品']],
  ])('on %s the lit entry is %j', async (path, expected) => {
    await mountAt(path);
    expect(active()).toEqual(expected);
  });

  it('"更多" opens the more menu without navigating; its choices close it or leave it open', async () => {
    await mountAt('/member');
    const more = wrapper!.findAll('.dock-item').find((b) => b.text() === '更多')!;
    await more.trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/member');
    expect(document.querySelector('.more-dialog')).not.toBeNull();
    (document.querySelector('[data-key="shift-handover"]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('.more-dialog')).not.toBeNull();
    expect(router.currentRoute.value.path).toBe('/member');
    (document.querySelector('[data-key="on-account"]') as HTMLElement).click();
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/hang-account');
    expect(active()).toEqual(['挂账']);
  });

  it('other entries push their path', async () => {
    await mountAt('/overview');
    await wrapper!.findAll('.dock-item').find((b) => b.text() === '结账')!.trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/goods');
  });
});

describe('user cell', () => {
  it.each([
    ['小李', 'regular', '小李', '普通员工'],
    ['', 'admin', '栖木员工', '管理员'],
  ] as const)('nickname %j, role %s', async (nickname, role, shown, roleText) => {
    await mountAt('/overview', [], role);
    useAuthStore().user!.nickname = nickname;
    await flushPromises();
    expect(wrapper!.find('.dock-user').text()).toBe(shown);
    await wrapper!.find('.dock-user').trigger('click');
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
    const items = [...document.body.querySelectorAll('.el-dropdown-menu__item')].map((e) => e.textContent!.trim());
    expect(items).toEqual([roleText, '消息中心', '退出登录']);
    expect(document.body.querySelector('.el-dropdown-menu__item')!.classList).toContain('is-disabled');
  });
});

describe('status cell', () => {
  it('connection text and dot follow the socket; theme button switches and stores the theme', async () => {
    await mountAt('/overview');
    const text = () => wrapper!.find('.dock-account').text();
    const online = () => wrapper!.find('.connect-dot').classes().includes('is-online');
    expect([text(), online()]).toEqual(['未连接', false]);
    FakeWebSocket.last().open();
    await flushPromises();
    expect([text(), online()]).toEqual(['已连接', true]);
    FakeWebSocket.last().finishClose();
    await flushPromises();
    expect([text(), online()]).toEqual(['未连接', false]);

    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    await wrapper!.find('.theme-toggle').trigger('click');
    expect(wrapper!.find('.qebo-shell').classes()).toContain('theme-light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem('app_theme')).toBe('light');
    await wrapper!.find('.theme-toggle').trigger('click');
    expect(localStorage.getItem('app_theme')).toBe('dark');
  });
});

describe('lifetimes', () => {
  it('starts theme, socket, light controller and sync binding in order, and stops them on unmount', async () => {
    await mountAt('/overview');
    expect(events).toEqual(['theme', 'messages.initMessageCenter', 'light.start', 'sync.bind']);
    expect(FakeWebSocket.instances).toHaveLength(1);
    await expect(bound.upload!({ id: 'op-1' })).resolves.toBe(uploadAnswer);
    expect(syncApi.uploadOperation).toHaveBeenCalledWith({ id: 'op-1' });
    events.length = 0;
    wrapper!.unmount();
    wrapper = null;
    expect(events).toEqual(['messages.stopMessageCenter', 'light.stop', 'sync.unbind']);
    expect(FakeWebSocket.last().readyState).toBe(FakeWebSocket.CLOSING);
  });

  it('without a stored token no socket is opened', async () => {
    localStorage.removeItem('access_token');
    await mountAt('/overview');
    expect(FakeWebSocket.instances).toHaveLength(0);
    expect(events).toEqual(['theme', 'messages.initMessageCenter', 'light.start', 'sync.bind']);
  });

  it('a light controller that fails to start is logged, not left unhandled', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    lightStart.impl = async () => {
      throw new Error('no listener');
    };
    await mountAt('/overview');
    await flushPromises();
    expect(error).toHaveBeenCalledWith('[Layout] light controller failed to start', expect.any(Error));
    expect(events).toContain('sync.bind');
  });

  it('logout stops the socket, ends on /login with storage cleared although the back end fails', async () => {
    for (const k of ['auth_user', 'admin_profile', 'stadium_id']) localStorage.setItem(k, '1');
    await mountAt('/overview');
    FakeWebSocket.last().open();
    const dropdown = wrapper!.findComponent({ name: 'ElDropdown' });
    dropdown.vm.$emit('command', 'logout');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/login');
    expect(events.filter((e) => e === 'messages.stopMessageCenter')).toHaveLength(2);
    for (const k of ['access_token', 'auth_user', 'admin_profile', 'stadium_id']) expect(localStorage.getItem(k)).toBeNull();
    expect(useMessagesStore().connected).toBe(false);
    wrapper = null;
  });
});
