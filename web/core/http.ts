// Temporary surface of the HTTP client so that other areas compile; replaced by the real client.
export interface ApiResponse<T = unknown> {
  code: number | string;
  msg: string;
  data: T;
}
export interface RequestOptions {
  retry?: number;
  retryDelay?: number;
  silent?: boolean;
  /** The request changes state on the back end: resent only after 408, 425, 429 or 503. */
  changesState?: boolean;
  params?: Record<string, unknown>;
}
const notYet = (): never => {
  throw new Error('HTTP client not built yet');
};
export const request = {
  get: <T = unknown>(_path: string, _options?: RequestOptions): Promise<ApiResponse<T>> => notYet(),
  post: <T = unknown>(_path: string, _body?: unknown, _options?: RequestOptions): Promise<ApiResponse<T>> => notYet(),
  put: <T = unknown>(_path: string, _body?: unknown, _options?: RequestOptions): Promise<ApiResponse<T>> => notYet(),
  patch: <T = unknown>(_path: string, _body?: unknown, _options?: RequestOptions): Promise<ApiResponse<T>> => notYet(),
  delete: <T = unknown>(_path: string, _options?: RequestOptions): Promise<ApiResponse<T>> => notYet(),
};
/** Options of the coach, table, billing and order modules. */
export const MODULE_OPTIONS: RequestOptions = { retry: 3, retryDelay: 800, silent: true };
/** Envelope to payload: code other than the number 1 throws msg or "接口请求失败". */
export function unwrapEnvelope<T>(env: ApiResponse<T>): T {
  if (env.code !== 1) throw new Error(env.msg || '接口请求失败');
  return env.data;
}
