// The page's one HTTP client for the back end: token headers before every attempt, resends with
// a doubling wait, the login-expiry reload, error toasts and the offline alert, and the answer
// envelope handed to the caller.
import axios, {
  AxiosError,
  type AxiosRequestConfig,
  type AxiosRequestTransformer,
  type AxiosResponse,
  type InternalAxiosRequestConfig,
} from 'axios';
import { ElMessage } from 'element-plus';
import { backoffWait, type Backoff } from './backoff';
import { sleep, systemClock, type Timeouts } from './clock';
import { settings } from './settings';
import { showNetworkDisconnected } from './offlineAlert';
import { clearStoredSession, readToken } from './session';

/** The envelope of every back-end answer. */
export interface ApiResponse<T = unknown> {
  code: number | string;
  msg: string;
  data: T;
}

export interface RequestOptions {
  /** How many times the request may be sent again after a retryable failure (default 2; 0 counts). */
  retry?: number;
  /** Base wait in ms before a resend, doubled for each further resend (default 700; 0 counts). */
  retryDelay?: number;
  /** No error toast for this request (the offline alert still shows). */
  silent?: boolean;
  /**
   * The request changes state on the back end (table open/close, billing stop/pause/resume,
   * order settle). It is resent only after 408, 425, 429 or 503, which mean the back end did not
   * process it; never after a time-out, a lost answer, or 500/502/504, where it may have.
   */
  changesState?: boolean;
  /** Query parameters. */
  params?: Record<string, unknown>;
  /** What turns the body into what is sent; the client's own JSON text when absent. */
  transformRequest?: AxiosRequestTransformer[];
}

declare module 'axios' {
  interface AxiosRequestConfig {
    retry?: number;
    retryDelay?: number;
    silent?: boolean;
    changesState?: boolean;
    /** Resends made so far for this request (absent means 0). */
    __retryCount?: number;
    /** Set once the login expiry has been handled for this request. */
    __authRedirected?: boolean;
  }
}

export const DEFAULT_RETRY = 2;
export const DEFAULT_RETRY_DELAY = 700;
export const REQUEST_TIMEOUT_MS = 12_000;
export const RETRYABLE_STATUSES: readonly number[] = [408, 425, 429, 500, 502, 503, 504];
/** Statuses that say the back end did not process the request: safe to resend any request. */
export const NOT_PROCESSED_STATUSES: readonly number[] = [408, 425, 429, 503];

const EXPIRED_TEXT = '登录已过期，请重新登录';

/** Options of the coach, table, billing and order modules. */
export const MODULE_OPTIONS: RequestOptions = { retry: 3, retryDelay: 800, silent: true };

/** Browser hooks, replaceable in unit tests. */
export const browserHooks = {
  /** Replaces the current page by a full page load, without a new history entry. */
  replacePage(url: string): void {
    window.location.replace(url);
  },
  isOffline(): boolean {
    return typeof navigator !== 'undefined' && navigator.onLine === false;
  },
  /** What the waits between resends run on. */
  timers: systemClock as Timeouts,
};

function toast(type: 'error' | 'warning', text: string): void {
  // Back-end texts are shown as plain text (never as HTML).
  ElMessage({ type, message: text });
}

function count(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : fallback;
}

export const apiClient = axios.create({
  baseURL: settings.apiBaseUrl,
  timeout: REQUEST_TIMEOUT_MS,
  headers: { 'Content-Type': 'application/json' },
  responseType: 'json',
});

/** True when the body is an object envelope whose code, read as a number, is 401. */
export function isAuthExpiredBody(body: unknown): boolean {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return false;
  const code = (body as { code?: unknown }).code;
  if (code === null || code === undefined || code === '' || typeof code === 'boolean') return false;
  return Number(code) === 401;
}

/** True when the failure carries its request settings and has no answer or a retryable status. */
export function isRetryable(failure: unknown): boolean {
  if (!axios.isAxiosError(failure) || !failure.config) return false;
  if (axios.isCancel(failure)) return false;
  const status = failure.response?.status;
  return status === undefined || RETRYABLE_STATUSES.includes(status);
}

/** Whether this failure may be sent again, given what the request does on the back end. */
function mayResend(failure: AxiosError): boolean {
  if (!isRetryable(failure)) return false;
  if (!failure.config?.changesState) return true;
  const status = failure.response?.status;
  return status !== undefined && NOT_PROCESSED_STATUSES.includes(status);
}

/** The error toast's text for a failure that is not retryable. */
export function errorMessage(failure: unknown): string {
  const response = axios.isAxiosError(failure) ? failure.response : undefined;
  const body = response?.data as unknown;
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const message = (body as { message?: unknown }).message;
    if (message !== undefined && message !== null && String(message) !== '') return String(message);
  }
  if (response) return `请求失败（${response.status}）`;
  return '网络异常，请稍后重试';
}

/**
 * The login-expiry handling: removes the stored session, loads the login page afresh with the
 * current address as `redirect`, and warns. At most once per request, never while at "/login".
 */
export function handleAuthExpired(config?: AxiosRequestConfig, text: string = EXPIRED_TEXT): void {
  if (config?.__authRedirected) return;
  if (window.location.pathname === '/login') return;
  if (config) config.__authRedirected = true;
  clearStoredSession();
  const here = window.location.pathname + window.location.search + window.location.hash;
  browserHooks.replacePage('/login?reason=expired&redirect=' + encodeURIComponent(here));
  toast('warning', text || EXPIRED_TEXT);
}

apiClient.interceptors.request.use((config: InternalAxiosRequestConfig) => {
  // Read at every attempt, resends included, so a freshly stored token is sent at once.
  const token = readToken();
  if (token) {
    config.headers.set('token', token);
    config.headers.set('Authorization', `Bearer ${token}`);
  } else {
    config.headers.delete('token');
    config.headers.delete('Authorization');
  }
  return config;
});

/**
 * A failure leaves the client only without the login token in it: callers log failures, and an
 * axios error carries its request settings, headers included.
 */
function withoutCredentials<T>(failure: T): T {
  if (axios.isAxiosError(failure)) {
    for (const config of [failure.config, failure.response?.config]) {
      config?.headers?.delete?.('token');
      config?.headers?.delete?.('Authorization');
    }
  }
  return failure;
}

apiClient.interceptors.response.use(
  (response: AxiosResponse) => {
    const body = response.data as unknown;
    if (isAuthExpiredBody(body)) {
      const msg = String((body as { msg?: unknown }).msg ?? '');
      handleAuthExpired(response.config, msg || EXPIRED_TEXT);
      return Promise.reject(
        withoutCredentials(new AxiosError(msg || '登录已过期', '401', response.config, response.request, response)),
      );
    }
    return response;
  },
  async (failure: unknown) => {
    if (axios.isCancel(failure)) throw failure;
    const error = axios.isAxiosError(failure) ? failure : undefined;
    const config = error?.config;
    if (error?.response?.status === 401) handleAuthExpired(config);

    if (error && config && mayResend(error)) {
      const done = config.__retryCount ?? 0;
      if (done < count(config.retry, DEFAULT_RETRY)) {
        config.__retryCount = done + 1;
        const resend: Backoff = { firstMs: count(config.retryDelay, DEFAULT_RETRY_DELAY), factor: 2, maxMs: Infinity };
        await sleep(backoffWait(resend, done + 1), browserHooks.timers);
        return apiClient.request(config);
      }
    }

    // Failed for good.
    if (browserHooks.isOffline()) {
      showNetworkDisconnected();
    } else if (!config?.silent) {
      toast('error', isRetryable(failure) ? '请求失败，请稍后再试' : errorMessage(failure));
    }
    throw withoutCredentials(failure);
  },
);

function bodyOf<T>(p: Promise<AxiosResponse<ApiResponse<T>>>): Promise<ApiResponse<T>> {
  return p.then((r) => r.data);
}

/** What every back-end area module calls; resolves with the answer's envelope. */
export const request = {
  get<T = unknown>(path: string, options: RequestOptions = {}): Promise<ApiResponse<T>> {
    return bodyOf(apiClient.get<ApiResponse<T>>(path, { ...options }));
  },
  post<T = unknown>(path: string, body?: unknown, options: RequestOptions = {}): Promise<ApiResponse<T>> {
    return bodyOf(apiClient.post<ApiResponse<T>>(path, body, { ...options }));
  },
  put<T = unknown>(path: string, body?: unknown, options: RequestOptions = {}): Promise<ApiResponse<T>> {
    return bodyOf(apiClient.put<ApiResponse<T>>(path, body, { ...options }));
  },
  patch<T = unknown>(path: string, body?: unknown, options: RequestOptions = {}): Promise<ApiResponse<T>> {
    return bodyOf(apiClient.patch<ApiResponse<T>>(path, body, { ...options }));
  },
  delete<T = unknown>(path: string, options: RequestOptions = {}): Promise<ApiResponse<T>> {
    return bodyOf(apiClient.delete<ApiResponse<T>>(path, { ...options }));
  },
};

/** Envelope to payload for the unwrapping modules: a code other than the number 1 throws. */
export function unwrapEnvelope<T>(env: ApiResponse<T>): T {
  if (!env || typeof env !== 'object' || env.code !== 1) {
    const msg = env && typeof env === 'object' ? env.msg : '';
    throw new Error((msg !== undefined && msg !== null && String(msg)) || '接口请求失败');
  }
  return env.data;
}
