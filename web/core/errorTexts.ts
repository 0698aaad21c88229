// What staff read when a request fails: always Chinese, never the HTTP library's own words
// ("Network Error", "timeout of 12000ms exceeded", "Request failed with status code 500").
// The back end's own text wins where its answer carries one; otherwise the kind of failure
// decides. Also the mark that a failure has already been shown, so a screen that would show it
// again stays quiet: one failure, one toast.

export const NO_CONNECTION_TEXT = '无法连接服务器，请检查网络';
export const TIMEOUT_TEXT = '服务器响应超时，请稍后重试';
/** A failure that never left the page (the request could not even be made). */
export const NOT_SENT_TEXT = '网络异常，请稍后重试';
export const CANCELLED_TEXT = '请求已取消';

export function statusText(status: number): string {
  return `服务器错误（${status}）`;
}

// Codes the HTTP library gives a request that ran out of time (ETIMEDOUT when asked to tell
// time-outs apart, ECONNABORTED otherwise).
const TIMEOUT_CODES = new Set(['ECONNABORTED', 'ETIMEDOUT']);

interface HttpFailureLike {
  isAxiosError?: unknown;
  code?: unknown;
  config?: unknown;
  response?: { status?: unknown; data?: unknown };
}

function httpFailure(failure: unknown): HttpFailureLike | null {
  if (!failure || typeof failure !== 'object') return null;
  return (failure as HttpFailureLike).isAxiosError === true ? (failure as HttpFailureLike) : null;
}

function present(value: unknown): string {
  if (value === undefined || value === null || typeof value === 'object') return '';
  const text = String(value).trim();
  return text;
}

/** The back end's own words in an answer body: its `message`, else its `msg`. */
export function backendText(body: unknown): string {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return '';
  const record = body as { message?: unknown; msg?: unknown };
  return present(record.message) || present(record.msg);
}

/**
 * The text of an HTTP failure for staff: the back end's own message, else the kind's text.
 * Null for anything that is not a failure of the HTTP client.
 */
export function httpFailureText(failure: unknown): string | null {
  const http = httpFailure(failure);
  if (!http) return null;
  if (http.code === 'ERR_CANCELED') return CANCELLED_TEXT;
  const response = http.response;
  if (response && typeof response.status === 'number') {
    return backendText(response.data) || statusText(response.status);
  }
  if (typeof http.code === 'string' && TIMEOUT_CODES.has(http.code)) return TIMEOUT_TEXT;
  // Sent but nothing came back; one that has no settings never left the page.
  return http.config ? NO_CONNECTION_TEXT : NOT_SENT_TEXT;
}

// Failures already shown to staff (an error toast or the offline alert of the HTTP client).
const shown = new WeakSet<object>();

export function markShown(failure: unknown): void {
  if (failure && typeof failure === 'object') shown.add(failure);
}

/** True when this failure, or one it was made from (`cause`), has already been shown. */
export function wasShown(failure: unknown): boolean {
  let current: unknown = failure;
  for (let depth = 0; depth < 8 && current && typeof current === 'object'; depth++) {
    if (shown.has(current)) return true;
    current = (current as { cause?: unknown }).cause;
  }
  return false;
}
