import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AxiosError, type InternalAxiosRequestConfig } from 'axios';

vi.mock('element-plus', () => ({ ElMessage: vi.fn(), ElMessageBox: { alert: vi.fn(), confirm: vi.fn() } }));
vi.mock('./offlineAlert', () => ({ showNetworkDisconnected: vi.fn(), watchNetworkStatus: vi.fn() }));

import { ElMessage } from 'element-plus';
import { showNetworkDisconnected } from './offlineAlert';
import { wasShown } from './errorTexts';
import {
  apiClient,
  browserHooks,
  errorMessage,
  handleAuthExpired,
  isAuthExpiredBody,
  isRetryable,
  MODULE_OPTIONS,
  request,
  unwrapEnvelope,
  type ApiResponse,
  type RequestOptions,
} from './http';

type Answer = { status: number; body?: unknown } | 'timeout' | 'drop';

interface Sent {
  at: number;
  method?: string;
  url?: string;
  params?: unknown;
  data: unknown;
  timeout?: number;
  headers: Record<string, unknown>;
}

/** Answers the client's attempts in order (the last answer repeats) and records each attempt. */
function backend(answers: Answer[], onSend?: (n: number) => void) {
  const sent: Sent[] = [];
  apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
    sent.push({
      at: Date.now(),
      method: config.method,
      url: config.url,
      params: config.params,
      data: config.data,
      timeout: config.timeout,
      headers: { ...config.headers.toJSON() },
    });
    onSend?.(sent.length);
    const a = answers[Math.min(sent.length - 1, answers.length - 1)];
    if (a === 'timeout') {
      await new Promise((r) => setTimeout(r, config.timeout));
      throw new AxiosError(`timeout of ${config.timeout}ms exceeded`, 'ECONNABORTED', config, {});
    }
    if (a === 'drop') throw new AxiosError('Network Error', 'ERR_NETWORK', config, {});
    const response = { data: a.body, status: a.status, statusText: '', headers: {}, config, request: {} };
    if (a.status >= 200 && a.status < 300) return response;
    throw new AxiosError(`Request failed with status code ${a.status}`, 'ERR_BAD_RESPONSE', config, {}, response);
  };
  return {
    sent,
    /** Waits between consecutive attempts, in ms. */
    gaps: () => sent.slice(1).map((s, i) => s.at - sent[i].at),
  };
}

async function settle<T>(p: Promise<T>): Promise<{ ok: boolean; value: any }> {
  const out = p.then(
    (value) => ({ ok: true, value }),
    (value) => ({ ok: false, value }),
  );
  await vi.runAllTimersAsync();
  return out;
}

const toasts = () => vi.mocked(ElMessage).mock.calls.map((c) => c[0] as unknown as { type: string; message: string });
const ok = { status: 200, body: { code: 1, msg: 'ok', data: { n: 1 } } };

let replaced: string[];
beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(ElMessage).mockClear();
  vi.mocked(showNetworkDisconnected).mockClear();
  localStorage.clear();
  sessionStorage.clear();
  history.replaceState(null, '', '/overview');
  replaced = [];
  vi.spyOn(browserHooks, 'replacePage').mockImplementation((url) => void replaced.push(url));
  vi.spyOn(browserHooks, 'isOffline').mockReturnValue(false);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('resends', () => {
  const cases: Array<{ name: string; options: RequestOptions; answers: Answer[]; sends: number; gaps: number[]; ok: boolean }> = [
    { name: 'defaults, 503 every time', options: {}, answers: [{ status: 503 }], sends: 3, gaps: [700, 1400], ok: false },
    { name: 'module options, 500 every time', options: MODULE_OPTIONS, answers: [{ status: 500 }], sends: 4, gaps: [800, 1600, 3200], ok: false },
    { name: 'sync options, lost answers', options: { retry: 3, retryDelay: 1000, silent: true }, answers: ['drop'], sends: 4, gaps: [1000, 2000, 4000], ok: false },
    { name: 'defaults, time-outs (12 s each)', options: {}, answers: ['timeout'], sends: 3, gaps: [12_700, 13_400], ok: false },
    { name: 'retry 0 sends once', options: { retry: 0 }, answers: [{ status: 502 }], sends: 1, gaps: [], ok: false },
    { name: 'retryDelay 0 waits nothing', options: { retryDelay: 0 }, answers: [{ status: 504 }], sends: 3, gaps: [0, 0], ok: false },
    { name: 'retry 1', options: { retry: 1 }, answers: [{ status: 429 }], sends: 2, gaps: [700], ok: false },
    { name: 'success after one 500', options: {}, answers: [{ status: 500 }, ok], sends: 2, gaps: [700], ok: true },
    { name: 'every retryable status: 408', options: {}, answers: [{ status: 408 }, ok], sends: 2, gaps: [700], ok: true },
    { name: 'every retryable status: 425', options: {}, answers: [{ status: 425 }, ok], sends: 2, gaps: [700], ok: true },
    { name: '404 is not resent', options: {}, answers: [{ status: 404 }], sends: 1, gaps: [], ok: false },
    { name: '400 is not resent', options: MODULE_OPTIONS, answers: [{ status: 400 }], sends: 1, gaps: [], ok: false },
    { name: '401 is not resent', options: {}, answers: [{ status: 401 }], sends: 1, gaps: [], ok: false },
  ];
  it.each(cases)('$name', async (c) => {
    const b = backend(c.answers);
    const r = await settle(request.get('/table/list', c.options));
    expect(b.sent).toHaveLength(c.sends);
    expect(b.gaps()).toEqual(c.gaps);
    expect(b.sent.every((s) => s.timeout === 12_000)).toBe(true);
    expect(r.ok).toBe(c.ok);
    if (c.ok) expect(r.value).toEqual(ok.body);
  });

  const stateChanging: Array<{ answer: Answer; sends: number }> = [
    { answer: 'timeout', sends: 1 },
    { answer: 'drop', sends: 1 },
    { answer: { status: 500 }, sends: 1 },
    { answer: { status: 502 }, sends: 1 },
    { answer: { status: 504 }, sends: 1 },
    { answer: { status: 503 }, sends: 4 },
    { answer: { status: 408 }, sends: 4 },
    { answer: { status: 425 }, sends: 4 },
    { answer: { status: 429 }, sends: 4 },
  ];
  it.each(stateChanging)('a state-changing request after $answer is sent $sends time(s)', async ({ answer, sends }) => {
    const b = backend([answer]);
    const r = await settle(request.post('/table/open', { id: 7 }, { ...MODULE_OPTIONS, changesState: true }));
    expect(r.ok).toBe(false);
    expect(b.sent).toHaveLength(sends);
    if (sends > 1) expect(b.gaps()).toEqual([800, 1600, 3200]);
  });

  it('sends the same method, path, query and body on every resend', async () => {
    const body = { id: 7, note: '三号台', items: [1, 2, { x: null }] };
    const b = backend(['timeout', { status: 500 }, ok]);
    const r = await settle(request.put('/order/item', body, { params: { stadium_id: '12' } }));
    expect(r.ok).toBe(true);
    expect(b.sent).toHaveLength(3);
    for (const s of b.sent) {
      expect(s.method).toBe('put');
      expect(s.url).toBe('/order/item');
      expect(s.params).toEqual({ stadium_id: '12' });
      expect(JSON.parse(String(s.data))).toEqual(body);
      expect(String(s.headers['Content-Type'])).toContain('application/json');
    }
  });

  it('reads the token from storage before every attempt', async () => {
    const b = backend([{ status: 503 }, { status: 503 }, ok], (n) => {
      if (n === 1) localStorage.setItem('access_token', 'tok-B');
      if (n === 2) localStorage.removeItem('access_token');
    });
    localStorage.setItem('access_token', 'tok-A');
    await settle(request.get('/admin/profile'));
    expect(b.sent.map((s) => [s.headers.token, s.headers.Authorization])).toEqual([
      ['tok-A', 'Bearer tok-A'],
      ['tok-B', 'Bearer tok-B'],
      [undefined, undefined],
    ]);
  });

  it('forwards each method with its path, body and query', async () => {
    const b = backend([ok]);
    await settle(request.get('/a', { params: { q: 1 } }));
    await settle(request.post('/b', { x: 1 }));
    await settle(request.put('/c', { y: 2 }));
    await settle(request.patch('/d', { z: 3 }));
    await settle(request.delete('/e', { params: { id: 4 } }));
    expect(b.sent.map((s) => [s.method, s.url, s.params ?? null, s.data ? JSON.parse(String(s.data)) : null])).toEqual([
      ['get', '/a', { q: 1 }, null],
      ['post', '/b', null, { x: 1 }],
      ['put', '/c', null, { y: 2 }],
      ['patch', '/d', null, { z: 3 }],
      ['delete', '/e', { id: 4 }, null],
    ]);
  });

  it.each([
    { name: 'an error code', body: { code: 0, msg: '失败', data: null } },
    { name: 'a list', body: [{ code: 401 }] },
    { name: 'a text', body: 'code 401 <b>text</b>' },
  ])('resolves with $name unchanged', async ({ body }) => {
    backend([{ status: 200, body }]);
    const r = await settle(request.get('/x'));
    expect(r).toEqual({ ok: true, value: body });
    expect(replaced).toEqual([]);
  });
});

describe('isAuthExpiredBody', () => {
  it.each([
    [{ code: 401 }, true],
    [{ code: '401', msg: 'x' }, true],
    [{ code: 401.0 }, true],
    [{ code: 1 }, false],
    [{ code: '4010' }, false],
    [{ code: null }, false],
    [{ code: '' }, false],
    [{}, false],
    [[{ code: 401 }], false],
    ['401', false],
    [401, false],
    [null, false],
    [undefined, false],
  ])('%j -> %s', (body, expected) => {
    expect(isAuthExpiredBody(body)).toBe(expected);
  });
});

describe('errorMessage and isRetryable', () => {
  const config = { headers: {} } as InternalAxiosRequestConfig;
  const answered = (status: number, data: unknown) =>
    new AxiosError('x', 'ERR_BAD_RESPONSE', config, {}, { data, status, statusText: '', headers: {}, config });
  it.each([
    { name: 'the body message', failure: answered(400, { message: '余额不足' }), text: '余额不足', retryable: false },
    { name: 'an empty message', failure: answered(403, { message: '' }), text: '请求失败（403）', retryable: false },
    { name: 'a text body', failure: answered(502, 'Bad Gateway'), text: '请求失败（502）', retryable: true },
    { name: 'a list body', failure: answered(404, [{ message: 'no' }]), text: '请求失败（404）', retryable: false },
    { name: 'msg where there is no message', failure: answered(500, { msg: '服务器繁忙' }), text: '服务器繁忙', retryable: true },
    { name: 'message before msg', failure: answered(400, { msg: '不用这个', message: '参数错误' }), text: '参数错误', retryable: false },
    { name: 'a blank message and a record as msg', failure: answered(409, { message: '  ', msg: { a: 1 } }), text: '请求失败（409）', retryable: false },
    { name: 'no answer', failure: new AxiosError('Network Error', 'ERR_NETWORK', config, {}), text: '网络异常，请稍后重试', retryable: true },
    { name: 'no settings', failure: new AxiosError('Network Error', 'ERR_NETWORK'), text: '网络异常，请稍后重试', retryable: false },
    { name: 'a plain error', failure: new Error('boom'), text: '网络异常，请稍后重试', retryable: false },
  ])('$name', ({ failure, text, retryable }) => {
    expect(errorMessage(failure)).toBe(text);
    expect(isRetryable(failure)).toBe(retryable);
  });
});

describe('what a request that failed for good shows', () => {
  const cases: Array<{
    name: string;
    answers: Answer[];
    options?: RequestOptions;
    offline?: boolean;
    toast: string | null;
    alert: boolean;
  }> = [
    { name: 'retryable status, online', answers: [{ status: 503 }], toast: '请求失败，请稍后再试', alert: false },
    { name: 'retryable status with the back end\'s msg', answers: [{ status: 500, body: { code: 500, msg: '服务器繁忙' } }], toast: '服务器繁忙', alert: false },
    { name: '404 with msg only', answers: [{ status: 404, body: { code: 0, msg: '没有这张台' } }], toast: '没有这张台', alert: false },
    { name: 'retryable status, silent', answers: [{ status: 503 }], options: { silent: true }, toast: null, alert: false },
    { name: 'retryable status, silent, offline', answers: ['drop'], options: { silent: true }, offline: true, toast: null, alert: true },
    { name: 'lost answers, offline', answers: ['drop'], offline: true, toast: null, alert: true },
    { name: 'time-outs, online', answers: ['timeout'], toast: '请求失败，请稍后再试', alert: false },
    { name: 'retry 0 still says retryable', answers: [{ status: 500 }], options: { retry: 0 }, toast: '请求失败，请稍后再试', alert: false },
    { name: 'state-changing 500', answers: [{ status: 500 }], options: { changesState: true }, toast: '请求失败，请稍后再试', alert: false },
    { name: '404 with message', answers: [{ status: 404, body: { message: '<b>没有</b>' } }], toast: '<b>没有</b>', alert: false },
    { name: '403 without message', answers: [{ status: 403, body: { code: 0 } }], toast: '请求失败（403）', alert: false },
    { name: '400, silent', answers: [{ status: 400 }], options: { silent: true }, toast: null, alert: false },
    { name: '400, offline', answers: [{ status: 400 }], offline: true, toast: null, alert: true },
  ];
  it.each(cases)('$name', async (c) => {
    vi.mocked(browserHooks.isOffline).mockReturnValue(Boolean(c.offline));
    backend(c.answers);
    const r = await settle(request.get('/x', c.options));
    expect(r.ok).toBe(false);
    expect(r.value).toBeInstanceOf(AxiosError);
    expect(toasts()).toEqual(c.toast === null ? [] : [{ type: 'error', message: c.toast }]);
    expect(vi.mocked(showNetworkDisconnected).mock.calls.length).toBe(c.alert ? 1 : 0);
  });

  it('a request that fails before it is sent shows the network text, silent or not', async () => {
    backend([ok]);
    const id = apiClient.interceptors.request.use(() => {
      throw new Error('cannot build request');
    });
    try {
      const r = await settle(request.get('/x', { silent: true }));
      expect(r.ok).toBe(false);
      expect(toasts()).toEqual([{ type: 'error', message: '网络异常，请稍后重试' }]);
      expect(r.value.message).toBe('网络异常，请稍后重试');
    } finally {
      apiClient.interceptors.request.eject(id);
    }
  });
});

describe('the message a caller gets', () => {
  // What a screen shows when it shows the failure's message: never the library's English.
  const cases: Array<{ name: string; answers: Answer[]; options?: RequestOptions; message: string }> = [
    { name: 'no connection', answers: ['drop'], message: '无法连接服务器，请检查网络' },
    { name: 'time-outs', answers: ['timeout'], message: '服务器响应超时，请稍后重试' },
    { name: 'a 500 without a text', answers: [{ status: 500, body: '' }], message: '服务器错误（500）' },
    { name: 'a 502 with an HTML page', answers: [{ status: 502, body: '<html>Bad Gateway</html>' }], message: '服务器错误（502）' },
    { name: 'a 404 with an empty envelope', answers: [{ status: 404, body: { code: 0, msg: '', message: '' } }], message: '服务器错误（404）' },
    { name: 'a 500 whose envelope has msg', answers: [{ status: 500, body: { code: 0, msg: '服务器繁忙' } }], options: MODULE_OPTIONS, message: '服务器繁忙' },
    { name: 'a 400 with message', answers: [{ status: 400, body: { message: '参数错误', msg: '不用这个' } }], message: '参数错误' },
    { name: 'a 503 with a number as msg', answers: [{ status: 503, body: { msg: 42 } }], options: { retry: 0 }, message: '42' },
    { name: 'a 500 with a record as msg', answers: [{ status: 500, body: { msg: { a: 1 } } }], options: { retry: 0 }, message: '服务器错误（500）' },
    { name: 'a state-changing time-out', answers: ['timeout'], options: { ...MODULE_OPTIONS, changesState: true }, message: '服务器响应超时，请稍后重试' },
  ];
  it.each(cases)('$name', async (c) => {
    backend(c.answers);
    const r = await settle(request.get('/table/list', c.options ?? { silent: true }));
    expect(r.ok).toBe(false);
    expect(r.value).toBeInstanceOf(AxiosError);
    expect(r.value.message).toBe(c.message);
    expect(r.value.message).not.toMatch(/[A-Za-z]{3}/);
  });

  it('keeps the failure\'s kind for callers that sort failures', async () => {
    backend([{ status: 500, body: { msg: '服务器繁忙' } }]);
    const r = await settle(request.get('/x', { retry: 0, silent: true }));
    expect(r.value.response.status).toBe(500);
    expect(r.value.code).toBe('ERR_BAD_RESPONSE');
  });

  it('a failure the client has shown is marked so a screen does not show it again', async () => {
    backend(['drop']);
    const loud = await settle(request.get('/x', { retry: 0 }));
    expect(toasts()).toEqual([{ type: 'error', message: '请求失败，请稍后再试' }]);
    expect(wasShown(loud.value)).toBe(true);
    const quiet = await settle(request.get('/x', { retry: 0, silent: true }));
    expect(wasShown(quiet.value)).toBe(false);
    vi.mocked(browserHooks.isOffline).mockReturnValue(true);
    const offline = await settle(request.get('/x', { retry: 0, silent: true }));
    expect(wasShown(offline.value)).toBe(true);
    expect(wasShown(new Error('wrapped', { cause: loud.value }))).toBe(true);
  });
});

describe('login expiry', () => {
  const seedSession = () => {
    for (const k of ['access_token', 'auth_user', 'admin_profile', 'stadium_id', 'app_theme']) localStorage.setItem(k, 'v');
  };
  const remainingKeys = () => Object.keys(localStorage).sort();

  it.each([
    { name: 'envelope 401 with msg', answer: { status: 200, body: { code: 401, msg: '会话失效' } }, warn: '会话失效', reject: '会话失效', error: null },
    { name: 'envelope "401" without msg', answer: { status: 200, body: { code: '401', msg: '' } }, warn: '登录已过期，请重新登录', reject: '登录已过期', error: null },
    { name: 'HTTP 401 with message', answer: { status: 401, body: { code: 401, msg: '不用这个', message: '令牌无效' } }, warn: '登录已过期，请重新登录', reject: '令牌无效', error: '令牌无效' },
    { name: 'HTTP 401 without message', answer: { status: 401, body: null }, warn: '登录已过期，请重新登录', reject: '服务器错误（401）', error: '请求失败（401）' },
  ])('$name', async ({ answer, warn, reject, error }) => {
    seedSession();
    history.replaceState(null, '', '/overview?tab=2&x=a b#frag');
    const b = backend([answer]);
    const r = await settle(request.get('/table/list'));
    expect(b.sent).toHaveLength(1);
    expect(r.ok).toBe(false);
    expect(r.value).toBeInstanceOf(AxiosError);
    expect(r.value.message).toBe(reject);
    if (answer.status === 200) expect(r.value.code).toBe('401');
    expect(replaced).toEqual(['/login?reason=expired&redirect=' + encodeURIComponent('/overview?tab=2&x=a%20b#frag')]);
    expect(remainingKeys()).toEqual(['app_theme']);
    // The warning is for the login screen that the load shows, not for this page.
    expect(sessionStorage.getItem('login_expired_notice')).toBe(warn);
    expect(toasts()).toEqual(error ? [{ type: 'error', message: error }] : []);
  });

  it('encodes the slash of "/overview" as %2F', () => {
    handleAuthExpired(undefined);
    expect(replaced).toEqual(['/login?reason=expired&redirect=%2Foverview']);
  });

  it.each([
    { name: 'envelope 401', answer: { status: 200, body: { code: 401, msg: 'x' } }, toast: [] as unknown[] },
    { name: 'HTTP 401', answer: { status: 401, body: {} }, toast: [{ type: 'error', message: '请求失败（401）' }] },
  ])('at "/login", $name removes nothing, loads nothing and warns of nothing', async ({ answer, toast }) => {
    seedSession();
    history.replaceState(null, '', '/login?redirect=%2Foverview');
    backend([answer]);
    const r = await settle(request.get('/admin/profile'));
    expect(r.ok).toBe(false);
    expect(replaced).toEqual([]);
    expect(remainingKeys()).toHaveLength(5);
    expect(sessionStorage.getItem('login_expired_notice')).toBeNull();
    expect(toasts()).toEqual(toast);
  });

  it('is handled once per request and once for each of several requests', () => {
    const a = { headers: {} } as InternalAxiosRequestConfig;
    const b = { headers: {} } as InternalAxiosRequestConfig;
    handleAuthExpired(a, 'first');
    handleAuthExpired(a, 'again');
    handleAuthExpired(b);
    expect(a.__authRedirected).toBe(true);
    expect(replaced).toHaveLength(2);
    // one warning for the login screen: the latest
    expect(sessionStorage.getItem('login_expired_notice')).toBe('登录已过期，请重新登录');
    expect(toasts()).toEqual([]);
  });

  it('a silent request that expires still hands the warning on but shows no error toast', async () => {
    backend([{ status: 401, body: { message: 'no' } }]);
    await settle(request.get('/x', { silent: true }));
    expect(sessionStorage.getItem('login_expired_notice')).toBe('登录已过期，请重新登录');
    expect(toasts()).toEqual([]);
  });
});

describe('unwrapEnvelope', () => {
  it.each<{ env: ApiResponse; data?: unknown; error?: string }>([
    { env: { code: 1, msg: '', data: { id: 3 } }, data: { id: 3 } },
    { env: { code: 1, msg: 'ok', data: null }, data: null },
    { env: { code: '1', msg: '', data: { id: 3 } }, error: '接口请求失败' },
    { env: { code: '1', msg: '文本码', data: 1 }, error: '文本码' },
    { env: { code: 0, msg: '台桌已被占用', data: null }, error: '台桌已被占用' },
    { env: { code: 0, msg: '', data: null }, error: '接口请求失败' },
    { env: { code: 312, msg: undefined as unknown as string, data: [] }, error: '接口请求失败' },
  ])('code $env.code, msg "$env.msg"', ({ env, data, error }) => {
    if (error) expect(() => unwrapEnvelope(env)).toThrow(new Error(error));
    else expect(unwrapEnvelope(env)).toEqual(data);
  });

  it('a module call with its options unwraps the payload after resends', async () => {
    const b = backend([{ status: 503 }, { status: 200, body: { code: 1, msg: '', data: [{ id: 1 }] } }]);
    const r = await settle(request.get('/table/list', { ...MODULE_OPTIONS, params: { type_id: 2 } }).then(unwrapEnvelope));
    expect(r).toEqual({ ok: true, value: [{ id: 1 }] });
    expect(b.gaps()).toEqual([800]);
    expect(toasts()).toEqual([]);
  });
});

describe('a failure handed to callers', () => {
  it.each([
    ['a 500 after its resends', [{ status: 500, body: { message: 'x' } }]],
    ['a lost answer', ['drop']],
    ['an expired login', [{ status: 200, body: { code: 401, msg: 'expired' } }]],
  ] as const)('carries no login token: %s', async (_name, answers) => {
    localStorage.setItem('access_token', 'secret-token');
    const b = backend([...answers] as Answer[]);
    const out = await settle(request.get('/table/list', { retry: 1, retryDelay: 0, silent: true }));
    expect(out.ok).toBe(false);
    // the token went out on the wire...
    expect(b.sent[0].headers.token).toBe('secret-token');
    // ...but nothing a caller may log holds it
    expect(JSON.stringify(out.value.config?.headers ?? {})).not.toContain('secret-token');
    expect(JSON.stringify(out.value.response?.config?.headers ?? {})).not.toContain('secret-token');
  });
});
