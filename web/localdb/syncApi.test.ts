import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InternalAxiosRequestConfig } from 'axios';

vi.mock('element-plus', () => ({ ElMessage: vi.fn(), ElMessageBox: { alert: vi.fn(), confirm: vi.fn() } }));
vi.mock('@/core/offlineAlert', () => ({ showNetworkDisconnected: vi.fn(), watchNetworkStatus: vi.fn() }));

import { apiClient } from '@/core/http';
import { SYNC_UPLOAD_PATH, syncApi, uploadBody } from './syncApi';
import type { LocalRow, SyncOperation } from './localDb';

const adapter = apiClient.defaults.adapter;
afterEach(() => {
  apiClient.defaults.adapter = adapter;
});

const operation = (row: LocalRow | null, rowKey: unknown = 1): SyncOperation => ({
  id: '1751356800000-0000aaaaaaaa',
  tableName: 'photos',
  action: row === null ? 'delete' : 'update',
  rowKey,
  row,
  status: 'pending',
  createdAt: '2026-07-01T08:00:00.000Z',
  updatedAt: '2026-07-01T08:00:00.000Z',
});

describe('the upload body', () => {
  it.each([
    { case: 'a blob', row: { id: 1, data: new Uint8Array([0, 255, 16]) }, sent: { id: 1, data: [0, 255, 16] } },
    { case: 'an empty blob', row: { id: 1, data: new Uint8Array(0) }, sent: { id: 1, data: [] } },
    {
      case: 'a blob viewing part of a larger buffer',
      row: { data: new Uint8Array(new Uint8Array([9, 1, 2, 9]).buffer, 1, 2) },
      sent: { data: [1, 2] },
    },
    {
      case: 'bytes inside lists and records',
      row: { parts: [new Uint8Array([1]), { inner: new Uint8Array([2, 3]) }] },
      sent: { parts: [[1], { inner: [2, 3] }] },
    },
    {
      case: 'texts, numbers, big integers as text and null as they are',
      row: { name: 'a\u0000b', n: 1.5, big: '9007199254740993', none: null },
      sent: { name: 'a\u0000b', n: 1.5, big: '9007199254740993', none: null },
    },
  ])('carries $case as JSON arrays of numbers 0 to 255', ({ row, sent }) => {
    const body = JSON.parse(JSON.stringify(uploadBody(operation(row))));
    expect(body.row).toEqual(sent);
    expect(body).toEqual({ ...operation(null), action: 'update', row: sent });
  });

  it('keeps a delete, a byte-array row key and a column named __proto__ as fields', () => {
    const row: LocalRow = {};
    Object.defineProperty(row, '__proto__', { value: new Uint8Array([7]), enumerable: true, writable: true, configurable: true });
    const body = JSON.parse(JSON.stringify(uploadBody(operation(row, new Uint8Array([5, 6])))));
    expect(body.rowKey).toEqual([5, 6]);
    expect(Object.keys(body.row)).toEqual(['__proto__']);
    expect(Object.getOwnPropertyDescriptor(body.row, '__proto__')?.value).toEqual([7]);
    expect(JSON.parse(JSON.stringify(uploadBody(operation(null))))).toEqual(operation(null));
  });

  it('is what uploadOperation posts, and leaves the queued operation as it was', async () => {
    let sentText = '';
    let sentTo = '';
    apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
      sentText = String(config.data);
      sentTo = String(config.url);
      return { status: 200, statusText: 'OK', headers: {}, config, data: { code: 1, msg: 'ok', data: null } };
    };
    const queued = operation({ id: 1, data: new Uint8Array([0, 255, 16]) });
    await expect(syncApi.uploadOperation(queued)).resolves.toMatchObject({ code: 1 });
    expect(sentText).toContain('"data":[0,255,16]');
    expect(JSON.parse(sentText).row).toEqual({ id: 1, data: [0, 255, 16] });
    expect(queued.row?.data).toBeInstanceOf(Uint8Array);
    expect(sentTo).toBe(SYNC_UPLOAD_PATH);
  });
});
