// Upload of one queued local change to the back end.
import { request, type ApiResponse } from '@/core/http';
import type { SyncOperation } from './localDb';

export const SYNC_UPLOAD_PATH = '/sync/local-operation';

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** A copy of `value` with every byte array in it, at any depth, as an array of its numbers. */
function withByteLists(value: unknown): unknown {
  if (value instanceof Uint8Array) return Array.from(value);
  if (Array.isArray(value)) return value.map(withByteLists);
  // Object.fromEntries defines own fields, so a column named "__proto__" stays a field.
  if (isPlainObject(value)) return Object.fromEntries(Object.entries(value).map(([key, field]) => [key, withByteLists(field)]));
  return value;
}

/**
 * The operation as it travels. JSON has no bytes, and a byte array stringified as it stands
 * becomes an object keyed by index ({"0":0,"1":255}), which the back end cannot tell from a
 * record: byte values (blobs, and texts kept as their bytes) go as arrays of numbers 0 to 255,
 * the page's own form for byte arrays.
 */
export function uploadBody(operation: SyncOperation): unknown {
  return withByteLists(operation);
}

export const syncApi = {
  /**
   * Posts the operation whole. Resolves with the answer's envelope as received, whatever its
   * code: the sync queue decides what the code means.
   */
  uploadOperation(operation: SyncOperation): Promise<ApiResponse> {
    return request.post(SYNC_UPLOAD_PATH, uploadBody(operation), { retry: 3, retryDelay: 1000, silent: true });
  },
};
