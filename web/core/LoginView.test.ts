import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import { AxiosError, type InternalAxiosRequestConfig } from 'axios';

vi.mock('element-plus', async (importOriginal) => ({
  ...(await importOriginal<typeof import('element-plus')>()),
  ElMessage: vi.fn(),
}));

// The toast's chunk, real unless a test makes its fetch fail.
vi.mock('./lazyNotices', async (importOriginal) => {
  const real = await importOriginal<typeof import('./lazyNotices')>();
  return { loadNotices: vi.fn(real.loadNotices) };
});

import { ElMessage } from 'element-plus';
import LoginView from './LoginView.vue';
import { apiClient, browserHooks } from './http';
import * as offlineAlert from './offlineAlert';
import { loadNotices } from './lazyNotices';

type Answer = { status: number; body?: unknown };

/** Login answers in order (the last repeats); the profile always succeeds. */
function backend(logins: Answer[]) {
  const sent: any[] = [];
  apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
    const isLogin = config.url === '/admin/login';
    if (isLogin) sent.push(JSON.parse(String(config.data)));
    const a: Answer = isLogin
      ? logins[Math.min(sent.length - 1, logins.length - 1)]
      : { status: 200, body: { code: 1, msg: '', data: { admin: { id: 1, account: 'zhang', name: '张', root: 1 }, permissions: [], stadium: {} } } };
    const response = { data: a.body, status: a.status, statusText: '', headers: {}, config, request: {} };
    if (a.status < 300) return response;
    throw new AxiosError(`Request failed with status code ${a.status}`, 'ERR_BAD_REQUEST', config, {}, response);
  };
  return sent;
}

const env = (code: number, data: unknown, msg = '') => ({ status: 200, body: { code, msg, data } });
const token = env(1, { token: 'tok', stadium_id: 5 });
const toasts = () => vi.mocked(ElMessage).mock.calls.map((c) => c[0] as unknown as { type: string; message: string });

let wrapper: VueWrapper;
let router: Router;

async function show(url = '/login') {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/login', component: LoginView },
      { path: '/:rest(.*)*', component: { render: () => null } },
    ],
  });
  await router.push(url);
  await router.isReady();
  wrapper = mount(LoginView, { global: { plugins: [createPinia(), router] }, attachTo: document.body });
  await flushPromises();
}

async function fill(account: string, password: string) {
  await wrapper.find('input[placeholder="请输入账号"]').setValue(account);
  await wrapper.find('input[placeholder="请输入密码"]').setValue(password);
}
async function submit() {
  await wrapper.find('form').trigger('submit');
  await flushPromises();
  await flushPromises();
}
const dialog = () => document.body.querySelector<HTMLElement>('.el-dialog');
const dialogOpen = () => {
  const d = dialog();
  return !!d && (d.closest('.el-overlay') as HTMLElement | null)?.style.display !== 'none';
};
const venueNames = () => [...document.body.querySelectorAll('.stadium-name')].map((e) => e.textContent);
const checkedName = () => document.body.querySelector('.el-radio.is-checked .stadium-name')?.textContent;
async function clickButton(text: string) {
  const b = [...document.body.querySelectorAll('button')].find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error('no button ' + text);
  b.click();
  await flushPromises();
  await flushPromises();
}
async function pick(i: number) {
  document.body.querySelectorAll<HTMLInputElement>('.stadium-list .el-radio input')[i].click();
  await flushPromises();
}

// The toast's chunk, which the page fetches as it starts (see lazyNotices), fetched here ahead too.
beforeAll(async () => {
  await loadNotices();
});

beforeEach(() => {
  localStorage.clear();
  vi.mocked(ElMessage).mockClear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(browserHooks, 'isOffline').mockReturnValue(false);
});
afterEach(() => {
  wrapper?.unmount();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('login screen', () => {
  it('shows its texts and the venue of the form', async () => {
    await show();
    const text = wrapper.text();
    for (const t of ['栖木计费系统', '场馆经营后台', '账号', '密码', '登录', '当前临时使用测试环境固定登录参数', 'stadium_id：0']) {
      expect(text).toContain(t);
    }
    expect(wrapper.find('.brand-mark').text()).toBe('Q');
  });

  it.each([
    ['', 'pw'],
    ['zhang', ''],
    ['', ''],
  ])('an empty field (%j, %j) warns and sends nothing', async (account, password) => {
    const sent = backend([token]);
    await show();
    await fill(account, password);
    await submit();
    expect(sent).toEqual([]);
    expect(toasts()).toEqual([{ type: 'warning', message: '请输入账号和密码' }]);
  });

  it('a toast whose chunk cannot be fetched is written to the log, not left as an unhandled failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const sent = backend([token]);
    await show();
    vi.mocked(loadNotices).mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'));
    await submit();
    expect(sent).toEqual([]);
    expect(toasts()).toEqual([]);
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      expect.stringContaining('a warning toast could not be shown: Failed to fetch dynamically imported module'),
    ]);
  });

  it.each([
    { redirect: '/order?tab=1', target: '/order?tab=1' },
    { redirect: undefined, target: '/overview' },
    { redirect: '//127.0.0.1:9/x', target: '/overview' },
  ])('signs in and goes to $target', async ({ redirect, target }) => {
    backend([token]);
    await show(redirect ? `/login?redirect=${encodeURIComponent(redirect)}` : '/login');
    await fill('zhang', 'pw');
    await submit();
    expect(router.currentRoute.value.fullPath).toBe(target);
    expect(localStorage.getItem('access_token')).toBe('tok');
  });

  it.each([
    { name: 'a refusal', answer: env(0, null, '<b>密码错误</b>'), text: '<b>密码错误</b>' },
    { name: 'a failed request', answer: { status: 404, body: {} }, text: '请求失败（404）' },
    { name: 'a failed request with its message', answer: { status: 403, body: { message: '账号已停用' } }, text: '账号已停用' },
  ])('shows $name as one error toast and stays', async ({ answer, text }) => {
    backend([answer]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    expect(toasts()).toEqual([{ type: 'error', message: text }]);
    expect(router.currentRoute.value.path).toBe('/login');
  });

  it.each([
    { name: 'unreachable', offline: false, toasts: [{ type: 'error', message: '请求失败，请稍后再试' }] },
    { name: 'offline (the offline alert says it)', offline: true, toasts: [] },
  ])('a back end that is $name gives one message, in Chinese', async ({ offline, toasts: expected }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      vi.mocked(browserHooks.isOffline).mockReturnValue(offline);
      const alert = vi.spyOn(offlineAlert, 'showNetworkDisconnected').mockImplementation(() => {});
      apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
        throw new AxiosError('Network Error', 'ERR_NETWORK', config, {});
      };
      await show();
      await fill('zhang', 'pw');
      await wrapper.find('form').trigger('submit');
      await vi.runAllTimersAsync();
      await flushPromises();
      expect(toasts()).toEqual(expected);
      expect(alert).toHaveBeenCalledTimes(offline ? 1 : 0);
      expect(router.currentRoute.value.path).toBe('/login');
    } finally {
      vi.useRealTimers();
    }
  });

  it('has the account field focused when it opens', async () => {
    await show();
    expect(document.activeElement).toBe(wrapper.find('input[placeholder="请输入账号"]').element);
  });

  it.each([
    ['账号', '请输入账号'],
    ['密码', '请输入密码'],
  ])('the label "%s" names its own field (a click on it focuses that field)', async (text, placeholder) => {
    await show();
    const label = wrapper.findAll('label').find((l) => l.text() === text);
    expect(label, `no label "${text}"`).toBeDefined();
    const field = (label!.element as HTMLLabelElement).control;
    expect(field).toBe(wrapper.find(`input[placeholder="${placeholder}"]`).element);
  });
});

describe('an expired login', () => {
  beforeEach(() => sessionStorage.clear());

  it.each([
    { name: 'the text handed over', stored: '账号已在别处登录', text: '账号已在别处登录' },
    { name: 'the fixed text when none was handed over', stored: null, text: '登录已过期，请重新登录' },
  ])('is said once with $name, and the address keeps only the way back', async ({ stored, text }) => {
    if (stored !== null) sessionStorage.setItem('login_expired_notice', stored);
    backend([token]);
    await show('/login?reason=expired&redirect=%2Forder%3Ftab%3D1');
    expect(toasts()).toEqual([{ type: 'warning', message: text }]);
    expect(router.currentRoute.value.path).toBe('/login');
    expect(router.currentRoute.value.query).toEqual({ redirect: '/order?tab=1' });
    expect(sessionStorage.getItem('login_expired_notice')).toBeNull();

    // a reload of what the address now says: nothing more
    wrapper.unmount();
    vi.mocked(ElMessage).mockClear();
    await show('/login?redirect=%2Forder%3Ftab%3D1');
    expect(toasts()).toEqual([]);

    // and the way back still holds
    await fill('zhang', 'pw');
    await submit();
    expect(router.currentRoute.value.fullPath).toBe('/order?tab=1');
  });

  it('a notice left behind without the reason is dropped unseen', async () => {
    sessionStorage.setItem('login_expired_notice', '旧的提示');
    await show('/login');
    expect(toasts()).toEqual([]);
    expect(sessionStorage.getItem('login_expired_notice')).toBeNull();
  });

  it.each([
    { name: 'its message', msg: '没有店铺', text: '没有店铺' },
    { name: 'the fallback', msg: '', text: '账号关联多个店铺，但接口未返回店铺列表' },
  ])('a venue answer without venues warns with $name', async ({ msg, text }) => {
    backend([env(312, { list: [] }, msg)]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    expect(toasts()).toEqual([{ type: 'warning', message: text }]);
    expect(dialogOpen()).toBe(false);
  });
});

describe('venue dialog', () => {
  // The dialog is a chunk the login screen fetches when it first needs it; loaded here ahead, so
  // that opening it takes the ticks the steps below wait for, not a module compile.
  beforeAll(async () => {
    await import('./VenueDialog.vue');
  });
  const three = [
    { stadium_id: 11, stadium_name: '一店', address: '一路' },
    { id: 12, name: '二店' },
    { stadiumId: 13 },
  ];

  it('opens with the first venue selected and signs in to the chosen one with the same form', async () => {
    const sent = backend([env(312, three), token]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    expect(dialogOpen()).toBe(true);
    expect(dialog()!.textContent).toContain('选择登录店铺');
    expect(venueNames()).toEqual(['一店', '二店', '13']);
    expect(document.body.querySelectorAll('.stadium-address').length).toBe(1);
    expect(checkedName()).toBe('一店');
    expect(toasts()).toEqual([{ type: 'info', message: '请选择要登录的店铺' }]);

    await pick(1);
    await clickButton('确认登录');
    expect(sent.map((b) => b.stadium_id)).toEqual(['0', '12']);
    expect(sent[1]).toEqual({ ...sent[0], stadium_id: '12' });
    expect(router.currentRoute.value.path).toBe('/overview');
  });

  it('after a cancel, "登录" asks again with venue "0"', async () => {
    const sent = backend([env(312, three, '请挑一家')]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    await pick(2);
    await clickButton('取消');
    expect(dialogOpen()).toBe(false);
    await submit();
    expect(sent.map((b) => b.stadium_id)).toEqual(['0', '0']);
    expect(checkedName()).toBe('一店');
    expect(toasts().map((t) => t.message)).toEqual(['请挑一家', '请挑一家']);
    expect(wrapper.text()).toContain('stadium_id：0');
  });

  it.each([
    { name: 'its message', msg: '店铺已关闭', text: '店铺已关闭' },
    { name: 'the fallback', msg: '', text: '请选择正确的店铺后再登录' },
  ])('a second venue answer warns with $name and keeps the dialog', async ({ msg, text }) => {
    backend([env(312, three), env(312, three, msg)]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    await pick(1);
    await clickButton('确认登录');
    expect(toasts().at(-1)).toEqual({ type: 'warning', message: text });
    expect(dialogOpen()).toBe(true);
    expect(checkedName()).toBe('二店');
  });

  it('takes the keyboard: the chosen venue has the focus and Enter confirms it', async () => {
    const sent = backend([env(312, three), token]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    await vi.waitFor(() => expect(document.activeElement?.closest('.stadium-option')?.textContent).toBe('一店一路'), { timeout: 500 });
    await pick(1);
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await flushPromises();
    await flushPromises();
    expect(sent.map((b) => b.stadium_id)).toEqual(['0', '12']);
    expect(router.currentRoute.value.path).toBe('/overview');
  });

  it('a venue without a key cannot be confirmed', async () => {
    const sent = backend([env(312, [{ name: '无编号店' }, { id: 2, name: '二店' }])]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    await clickButton('确认登录');
    expect(toasts().at(-1)).toEqual({ type: 'warning', message: '请选择店铺' });
    expect(sent).toHaveLength(1);
  });

  it('a failed confirmation shows the error and keeps the dialog', async () => {
    backend([env(312, three), env(0, null, '无权登录该店铺')]);
    await show();
    await fill('zhang', 'pw');
    await submit();
    await clickButton('确认登录');
    expect(toasts().at(-1)).toEqual({ type: 'error', message: '无权登录该店铺' });
    expect(dialogOpen()).toBe(true);
    expect(wrapper.text()).toContain('stadium_id：0');
  });
});
