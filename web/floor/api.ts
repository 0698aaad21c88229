// Table, billing and order calls of the table floor, over the one HTTP client.
//
// Every call is silent and retried by the client (3 times, 800 ms doubling). Calls that change
// state on the back end carry `changesState`, so the client resends them only after an answer
// that says the request was not processed (408, 425, 429, 503), never after a time-out, a lost
// answer or a 500/502/504: a second "/table/open" or "/order/settle" must not happen behind the
// user's back. Each call resolves with the envelope's `data` when `code` is the number 1 and
// rejects with the envelope's `msg` (or "接口请求失败") otherwise; a read's such rejection is
// a refusal (`isRefusal`), told apart from a failure to reach the back end.
import { request, MODULE_OPTIONS, unwrapEnvelope, type RequestOptions } from '@/core/http';
import type { BillingRecord, TableRecord, TableType } from './tableView';

const READ: RequestOptions = { ...MODULE_OPTIONS };
const WRITE: RequestOptions = { ...MODULE_OPTIONS, changesState: true };

/** Errors that are the back end's own answer (its envelope said no), not a failure to reach it. */
const refusals = new WeakSet<object>();

/** The back end's refusal, with its text: it was reached, and asking again gets the same answer. */
export function refusal(message: string): Error {
  const error = new Error(message);
  refusals.add(error);
  return error;
}

export const isRefusal = (error: unknown): boolean => typeof error === 'object' && error !== null && refusals.has(error);

async function get<T>(path: string, params: Record<string, unknown>): Promise<T> {
  const envelope = await request.get<T>(path, { ...READ, params });
  try {
    return unwrapEnvelope<T>(envelope);
  } catch (error) {
    throw refusal(error instanceof Error ? error.message : String(error));
  }
}

async function post<T>(path: string, body: Record<string, unknown>): Promise<T> {
  return unwrapEnvelope<T>(await request.post<T>(path, body, WRITE));
}

export interface OpenTableBody {
  id: string;
  /** Minutes of a timed opening (positive, fractions allowed); absent for a direct opening. */
  minutes?: number;
}

export const tableApi = {
  typeList: (params: { stadium_id: string }) => get<TableType[]>('/table/type/list', params),
  list: (params: { type_code: string }) => get<TableRecord[]>('/table/list', params),
  /** The answer holds one table record somewhere; see findTableRecord. */
  info: (params: { id: string }) => get<unknown>('/table/info', params),
  open: (body: OpenTableBody) => post<unknown>('/table/open', { ...body }),
  close: (body: { id: string }) => post<unknown>('/table/close', body),
};

export const billingApi = {
  /** `id` exactly as the billing record holds it (number or text). */
  info: (params: { id: string | number }) => get<BillingRecord>('/billing/info', params),
  stop: (body: { id: string; order_id: string }) => post<unknown>('/billing/stop', body),
  pause: (body: { order_id: string }) => post<unknown>('/billing/pause', body),
  resume: (body: { order_id: string }) => post<unknown>('/billing/resume', body),
};

export const orderApi = {
  /** The answer may name the settled table by `table_id`, directly or inside `data`. */
  settle: (body: { id: string }) => post<unknown>('/order/settle', body),
};

export type TableApi = typeof tableApi;
export type BillingApi = typeof billingApi;
export type OrderApi = typeof orderApi;
