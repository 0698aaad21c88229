import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InternalAxiosRequestConfig } from 'axios';

vi.mock('element-plus', () => ({ ElMessage: Object.assign(vi.fn(), { error: vi.fn() }), ElMessageBox: { alert: vi.fn(), confirm: vi.fn() } }));
vi.mock('@/core/offlineAlert', () => ({ showNetworkDisconnected: vi.fn(), watchNetworkStatus: vi.fn() }));

import { ElMessage } from 'element-plus';
import { apiClient } from '@/core/http';
import { MAX_UPLOAD_BODY_BYTES, PART_BYTES, SYNC_UPLOAD_PATH, syncApi, uploadBody, UploadTooLargeError } from './syncApi';
import { createSyncQueue } from './syncQueue';
import { freshDb } from './testDb';
import type { LocalRow, SyncOperation } from './localDb';

/** The body an upload sends, read back as JSON. */
const sentJson = async (operation: SyncOperation, limit?: number) => JSON.parse(await (await uploadBody(operation, limit)).text());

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
  ])('carries $case as JSON arrays of numbers 0 to 255', async ({ row, sent }) => {
    const body = await sentJson(operation(row));
    expect(body.row).toEqual(sent);
    expect(body).toEqual({ ...operation(null), action: 'update', row: sent });
  });

  it('keeps a delete, a byte-array row key and a column named __proto__ as fields', async () => {
    const row: LocalRow = {};
    Object.defineProperty(row, '__proto__', { value: new Uint8Array([7]), enumerable: true, writable: true, configurable: true });
    const body = await sentJson(operation(row, new Uint8Array([5, 6])));
    expect(body.rowKey).toEqual([5, 6]);
    expect(Object.keys(body.row)).toEqual(['__proto__']);
    expect(Object.getOwnPropertyDescriptor(body.row, '__proto__')?.value).toEqual([7]);
    expect(await sentJson(operation(null))).toEqual(operation(null));
  });

  it('writes large values across many parts exactly as JSON.stringify writes them', async () => {
    // Every byte value, then enough 255s for a body of over 16 parts of 1 MiB.
    const bytes = new Uint8Array(4.25 * 1024 * 1024 + 3).fill(255);
    bytes.set(Array.from({ length: 256 }, (_, i) => i));
    // Pairs of surrogates at odd offsets, so that a slice boundary would fall inside one.
    const text = 'x' + '😀'.repeat(200_000) + '"\\\u0000\n' + '\ud800' + '会员'.repeat(100_000);
    const op = operation({ id: 1, data: bytes, text, list: [bytes.subarray(0, 3), undefined], skipped: undefined });
    const body = await (await uploadBody(op)).text();
    const asNumbers = { ...op, row: { id: 1, data: Array.from(bytes), text, list: [[0, 1, 2], null] } };
    expect(body.length).toBeGreaterThan(16 * 1024 * 1024);
    expect(body === JSON.stringify(asNumbers)).toBe(true);
  }, 30_000);

  /** Bytes of varied values (one, two and three digits mixed), so that a part may end inside any number. */
  const varied = (length: number, seed: number) => {
    const bytes = new Uint8Array(length);
    let x = seed;
    for (let i = 0; i < length; i += 1) {
      x = (x * 1103515245 + 12345) >>> 0;
      bytes[i] = x >>> 24;
    }
    return bytes;
  };

  it.each([
    { case: '1.5 MB of varied bytes', bytes: varied(1.5 * 1024 * 1024, 1) },
    { case: 'varied bytes over five parts', bytes: varied(1.3 * PART_BYTES + 17, 7) },
    { case: 'one-digit bytes then three-digit ones', bytes: Uint8Array.from({ length: 700_000 }, (_, i) => (i < 300_000 ? i % 10 : 100 + (i % 156))) },
    { case: 'two blobs side by side', bytes: varied(400_000, 3), more: varied(PART_BYTES, 5) },
  ])('sends $case as the numbers of the row, parsed back whole', async ({ bytes, more }) => {
    const row: LocalRow = { id: 7, data: bytes, ...(more ? { more } : {}), after: 'tail' };
    const text = await (await uploadBody(operation(row))).text();
    expect(text.length).toBeGreaterThan(bytes.length);
    const body = JSON.parse(text);
    expect(body.row.data).toEqual(Array.from(bytes));
    if (more) expect(body.row.more).toEqual(Array.from(more));
    expect(body.row.after).toBe('tail');
  }, 30_000);

  it.each([
    { case: '30 characters outside the BMP', name: '𠀀'.repeat(30), shown: '𠀀'.repeat(30) },
    { case: '41 characters outside the BMP', name: '😀'.repeat(41), shown: `${'😀'.repeat(40)}…` },
    { case: '40 Chinese characters', name: '会'.repeat(40), shown: '会'.repeat(40) },
  ])('names a table of $case in the refusal by whole characters', async ({ name, shown }) => {
    const error = (await uploadBody({ ...operation({ id: 1 }), tableName: name }, 10).then(
      () => null,
      (e: unknown) => e,
    )) as Error;
    expect(error).toBeInstanceOf(UploadTooLargeError);
    expect(error.message).toBe(`本地改动过大，无法上传：表 ${shown} 的这条改动超过单次上传上限 10 字节，已标记为上传失败`);
    // No half of a pair stands alone in the toast.
    expect(error.message).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
  });

  it('refuses a body over its bound, and takes one of exactly the bound', async () => {
    const op = operation({ id: 1, data: new Uint8Array(3000).fill(200) });
    const size = (await uploadBody(op)).size;
    expect(size).toBeGreaterThan(4 * 3000);
    await expect(uploadBody(op, size)).resolves.toHaveProperty('size', size);
    await expect(uploadBody(op, size - 1)).rejects.toThrow(UploadTooLargeError);
    await expect(uploadBody(op, size - 1)).rejects.toThrow(/^本地改动过大，无法上传：表 photos 的这条改动超过单次上传上限/);
    // A table name of any length is named cut.
    const named = { ...op, tableName: 'n'.repeat(100_000) };
    await expect(uploadBody(named, 10)).rejects.toThrow(new RegExp(`^本地改动过大，无法上传：表 ${'n'.repeat(40)}… 的`));
    expect(MAX_UPLOAD_BODY_BYTES).toBeGreaterThan(4 * 128 * 1024 * 1024);
  });

  it('marks a change too large to send, or one JSON cannot write, failed with a toast saying so, and sends the changes behind it', async () => {
    const posted: unknown[] = [];
    apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
      posted.push(JSON.parse(await (config.data as Blob).text()));
      return { status: 200, statusText: 'OK', headers: {}, config, data: { code: 1, msg: 'ok', data: null } };
    };
    const { db } = freshDb();
    await db.importSnapshot({ sourceName: 'e2e.db', importedAt: '2026-07-01T08:00:00.000Z', tables: [{ name: 'photos', columns: ['id', 'data'], rows: [] }] });
    await db.upsertLocalRow('photos', { id: 1, data: new Uint8Array(2000) }, 1);
    // A value JSON cannot write (the engine's store keeps big integers; JSON.stringify throws).
    await db.upsertLocalRow('photos', { id: 2, data: 2n ** 70n }, 2);
    await db.upsertLocalRow('photos', { id: 3, data: new Uint8Array([1]) }, 3);
    const result = await createSyncQueue(db, { locks: () => undefined }).flush((op) => syncApi.uploadOperation(op, 1000));
    expect(result).toEqual({ synced: 1, failed: 2, pending: 0 });
    expect(posted).toEqual([expect.objectContaining({ rowKey: 3, row: { id: 3, data: [1] } })]);
    expect((await db.listSyncQueue('failed')).map((op) => op.rowKey)).toEqual([1, 2]);
    expect(vi.mocked(ElMessage.error).mock.calls.map(([text]) => String(text).slice(0, 25))).toEqual([
      expect.stringMatching(/^本地改动过大，无法上传：表 photos /),
      expect.stringMatching(/^本地改动无法上传：表 photos /),
    ]);
  });

  it('is what uploadOperation posts, and leaves the queued operation as it was', async () => {
    let sentText = '';
    let sentTo = '';
    apiClient.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
      sentText = await (config.data as Blob).text();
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
