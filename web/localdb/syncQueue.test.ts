import { afterEach, describe, expect, it, vi } from 'vitest';
import { AxiosError, AxiosHeaders, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { freshDb } from './testDb';
import { createSyncQueue, FLUSH_LOCK, type UploadFn } from './syncQueue';
import { manualTimers } from './testTimers';
import type { LocalDb, SyncOperation } from './localDb';

afterEach(() => {
  vi.restoreAllMocks();
});

const config = { headers: new AxiosHeaders(), url: '/sync/local-operation', method: 'post' } as InternalAxiosRequestConfig;

function answer(status: number, data: unknown): AxiosResponse {
  return { status, statusText: '', data, headers: {}, config };
}

/** The rejections the HTTP client gives, as axios makes them. */
const httpError = (status: number, data: unknown = { message: 'no' }) =>
  new AxiosError(`Request failed with status code ${status}`, status < 500 ? 'ERR_BAD_REQUEST' : 'ERR_BAD_RESPONSE', config, {}, answer(status, data));
const timeout = () => new AxiosError('timeout of 12000ms exceeded', 'ECONNABORTED', config, {});
const lostAnswer = () => new AxiosError('Network Error', 'ERR_NETWORK', config, {});
const expiredEnvelope = () => new AxiosError('登录已过期', '401', config, {}, answer(200, { code: 401, msg: '', data: null }));

type Reply = { resolve: unknown } | { reject: () => unknown };

/** Three queued changes and an upload that answers the first one as told and the rest with code 1. */
async function threeQueued() {
  const made = freshDb();
  await made.db.importSnapshot({ sourceName: 's', importedAt: '', tables: [{ name: 't', columns: ['id'], rows: [] }] });
  await made.db.upsertLocalRow('t', { v: 1 }, 1);
  await made.db.upsertLocalRow('t', { v: 2 }, 1);
  await made.db.deleteLocalRow('t', 1);
  return { ...made, ops: await made.db.listSyncQueue() };
}

function scriptedUpload(first: Reply) {
  const sent: string[] = [];
  const upload = vi.fn(async (op: SyncOperation) => {
    sent.push(op.id);
    const reply: Reply = sent.length === 1 ? first : { resolve: { code: 1, msg: 'ok', data: null } };
    if ('reject' in reply) throw reply.reject();
    return reply.resolve;
  });
  return { upload, sent };
}

/** An upload whose answers (code 1) wait for the test; it counts the uploads in flight at once. */
function heldUpload() {
  const sent: string[] = [];
  const gates: (() => void)[] = [];
  let inFlight = 0;
  let most = 0;
  const upload: UploadFn = (op) =>
    new Promise((resolve) => {
      sent.push(op.id);
      inFlight += 1;
      most = Math.max(most, inFlight);
      gates.push(() => {
        inFlight -= 1;
        resolve({ code: 1, msg: 'ok', data: null });
      });
    });
  /** Answers each upload as it arrives until `done` settles. */
  async function answerAllUntil(done: Promise<unknown>) {
    let finished = false;
    void done.finally(() => (finished = true));
    while (!finished) {
      await vi.waitFor(() => expect(finished || gates.length > 0).toBe(true), { timeout: 10_000, interval: 5 });
      gates.shift()?.();
    }
  }
  return { upload, sent, waiting: () => gates.length, mostAtOnce: () => most, answerAllUntil };
}

async function statuses(db: LocalDb, ops: SyncOperation[]) {
  const byId = new Map<string, string>();
  for (const status of ['pending', 'synced', 'failed'] as const) {
    for (const op of await db.listSyncQueue(status)) byId.set(op.id, status);
  }
  return ops.map((op) => byId.get(op.id));
}

describe('outcome of one upload', () => {
  it.each([
    { case: 'code 1', first: { resolve: { code: 1, msg: 'ok', data: null } }, status: 'synced', sentAfter: 2 },
    { case: 'code 0 with an error text', first: { resolve: { code: 0, msg: '数据不合法', data: null } }, status: 'failed', sentAfter: 2 },
    { case: 'code 1 sent as text', first: { resolve: { code: '1', msg: 'ok', data: null } }, status: 'failed', sentAfter: 2 },
    { case: 'code 500 in a 200 answer', first: { resolve: { code: 500, msg: 'x', data: null } }, status: 'failed', sentAfter: 2 },
    { case: 'HTTP 400', first: { reject: () => httpError(400) }, status: 'failed', sentAfter: 2 },
    { case: 'HTTP 403', first: { reject: () => httpError(403) }, status: 'failed', sentAfter: 2 },
    { case: 'HTTP 404', first: { reject: () => httpError(404) }, status: 'failed', sentAfter: 2 },
    { case: 'HTTP 422', first: { reject: () => httpError(422) }, status: 'failed', sentAfter: 2 },
    { case: 'HTTP 500', first: { reject: () => httpError(500) }, status: 'pending', sentAfter: 0 },
    { case: 'HTTP 503', first: { reject: () => httpError(503) }, status: 'pending', sentAfter: 0 },
    { case: 'HTTP 504', first: { reject: () => httpError(504) }, status: 'pending', sentAfter: 0 },
    { case: 'HTTP 429 (not processed)', first: { reject: () => httpError(429) }, status: 'pending', sentAfter: 0 },
    { case: 'HTTP 408 (not processed)', first: { reject: () => httpError(408) }, status: 'pending', sentAfter: 0 },
    { case: 'a time-out', first: { reject: timeout }, status: 'pending', sentAfter: 0 },
    { case: 'a lost answer', first: { reject: lostAnswer }, status: 'pending', sentAfter: 0 },
    { case: 'HTTP 401', first: { reject: () => httpError(401) }, status: 'pending', sentAfter: 0 },
    { case: 'an envelope with code 401', first: { reject: expiredEnvelope }, status: 'pending', sentAfter: 0 },
    { case: 'code 401 resolved as text', first: { resolve: { code: '401', msg: '', data: null } }, status: 'pending', sentAfter: 0 },
    { case: 'an answer that is no envelope', first: { resolve: '<html>proxy</html>' }, status: 'pending', sentAfter: 0 },
    { case: 'a failure without any answer', first: { reject: () => new TypeError('Failed to fetch') }, status: 'pending', sentAfter: 0 },
  ] as { case: string; first: Reply; status: string; sentAfter: number }[])(
    '$case marks the operation $status',
    async ({ first, status, sentAfter }) => {
      const { db, ops } = await threeQueued();
      const { upload, sent } = scriptedUpload(first);
      const result = await createSyncQueue(db).flush(upload);
      // A refusal lets the flush go on; no usable answer ends it with the rest still pending.
      expect(sent).toEqual(ops.slice(0, 1 + sentAfter).map((op) => op.id));
      const rest = sentAfter ? ['synced', 'synced'] : ['pending', 'pending'];
      expect(await statuses(db, ops)).toEqual([status, ...rest]);
      expect(result).toEqual({
        synced: [status, ...rest].filter((s) => s === 'synced').length,
        failed: status === 'failed' ? 1 : 0,
        pending: sentAfter ? 0 : 3,
      });
    },
  );

  it('sends each operation whole, as listed, in queue order', async () => {
    const { db, ops } = await threeQueued();
    const bodies: SyncOperation[] = [];
    await createSyncQueue(db).flush(async (op) => {
      bodies.push(op);
      return { code: 1, msg: 'ok', data: null };
    });
    expect(bodies).toEqual(ops);
    expect(bodies.map((op) => op.action)).toEqual(['create', 'update', 'delete']);
  });
});

describe('flushing', () => {
  it('sends nothing for an empty queue', async () => {
    const { db } = freshDb();
    const upload = vi.fn();
    expect(await createSyncQueue(db).flush(upload)).toEqual({ synced: 0, failed: 0, pending: 0 });
    expect(upload).not.toHaveBeenCalled();
  });

  it('starts the next flush with the operation that got no answer, and sends each once', async () => {
    const { db, ops } = await threeQueued();
    const queue = createSyncQueue(db);
    const sent: string[] = [];
    let down = true;
    const upload: UploadFn = async (op) => {
      sent.push(op.id);
      if (down) throw httpError(503);
      return { code: 1, msg: 'ok', data: null };
    };
    await queue.flush(upload);
    await queue.flush(upload);
    expect(sent).toEqual([ops[0].id, ops[0].id]);
    down = false;
    await queue.flush(upload);
    expect(sent.slice(2)).toEqual(ops.map((op) => op.id));
    expect(await statuses(db, ops)).toEqual(['synced', 'synced', 'synced']);
    await queue.flush(upload);
    expect(sent).toHaveLength(5);
  });

  it('never sends a failed or synced operation again', async () => {
    const { db, ops } = await threeQueued();
    const queue = createSyncQueue(db);
    await queue.flush(scriptedUpload({ reject: () => httpError(400) }).upload);
    const again = vi.fn();
    await queue.flush(again);
    expect(again).not.toHaveBeenCalled();
    expect(await statuses(db, ops)).toEqual(['failed', 'synced', 'synced']);
  });

  it('ends with the error of a marking that fails, leaving that operation and the rest pending', async () => {
    const { db, ops } = await threeQueued();
    const broken: LocalDb = {
      ...db,
      markSyncOperation: vi.fn(async () => {
        throw new DOMException('disk full', 'QuotaExceededError');
      }),
    };
    const upload = vi.fn(async () => ({ code: 1, msg: 'ok', data: null }));
    await expect(createSyncQueue(broken).flush(upload)).rejects.toThrow('disk full');
    expect(upload).toHaveBeenCalledTimes(1);
    expect(await statuses(db, ops)).toEqual(['pending', 'pending', 'pending']);
  });

  it('runs one flush at a time: calls during a flush get one more flush after it, which lists afresh and sends the change saved meanwhile', async () => {
    const { db, ops } = await threeQueued();
    let listings = 0;
    const counted: LocalDb = {
      ...db,
      listSyncQueue: (status) => {
        listings += 1;
        return db.listSyncQueue(status);
      },
    };
    const queue = createSyncQueue(counted);
    const held = heldUpload();
    const first = queue.flush(held.upload);
    await vi.waitFor(() => expect(held.waiting()).toBe(1));
    // Saved after the running flush took its listing.
    await db.upsertLocalRow('t', { v: 3 }, 2);
    const second = queue.flush(held.upload);
    const third = queue.flush(held.upload);
    expect(second).not.toBe(first);
    expect(third).toBe(second);
    // A call just as the first flush ends, before the follow-up has started, joins the follow-up.
    const inTheGap = first.then(() => queue.flush(held.upload));
    await held.answerAllUntil(Promise.all([first, second, inTheGap]));
    expect(await inTheGap).toBe(await second);
    expect(await first).toEqual({ synced: 3, failed: 0, pending: 0 });
    expect(await second).toEqual({ synced: 1, failed: 0, pending: 0 });
    expect(listings).toBe(2);
    const [change] = (await db.listSyncQueue('synced')).filter((op) => !ops.some((old) => old.id === op.id));
    expect(held.sent).toEqual([...ops.map((op) => op.id), change.id]);
    expect(held.mostAtOnce()).toBe(1);
    // Once both have ended, a call starts a flush of its own; nothing is left to send.
    expect(await queue.flush(held.upload)).toEqual({ synced: 0, failed: 0, pending: 0 });
    expect(listings).toBe(3);
  });

  it('lets a new flush start after a flush that failed', async () => {
    const { db, ops } = await threeQueued();
    const failing: LocalDb = { ...db, listSyncQueue: vi.fn(async () => Promise.reject(new Error('closed'))) };
    const queue = createSyncQueue(failing);
    await expect(queue.flush(vi.fn())).rejects.toThrow('closed');
    await expect(queue.flush(vi.fn())).rejects.toThrow('closed');
    expect(failing.listSyncQueue).toHaveBeenCalledTimes(2);
    expect(await statuses(db, ops)).toEqual(['pending', 'pending', 'pending']);
  });
});

/** The origin's lock manager as the pages of one origin share it: one holder per name, the rest wait in turn. */
function originLocks() {
  const tails = new Map<string, Promise<unknown>>();
  const names: string[] = [];
  const manager = {
    request(name: string, callback: (lock: Lock | null) => unknown) {
      names.push(name);
      const granted = (tails.get(name) ?? Promise.resolve()).then(() => callback({ name, mode: 'exclusive' } as Lock));
      tails.set(name, granted.catch(() => undefined));
      return granted;
    },
  } as unknown as LockManager;
  return { manager, names };
}

describe('two pages of the origin flushing one queue', () => {
  /** A second page: its own local database code and sync queue over the same stored database. */
  async function twoPages(locks: () => LockManager | undefined) {
    const first = await threeQueued();
    const second = freshDb({ factory: first.factory });
    return {
      ...first,
      pages: [createSyncQueue(first.db, { locks }), createSyncQueue(second.db, { locks })],
    };
  }

  const recording = (sent: string[], answer: (op: SyncOperation) => Promise<unknown>): UploadFn => (op) => {
    sent.push(op.id);
    return answer(op);
  };

  it('sends each operation once where the engine has Web Locks: the later flush lists after the earlier one', async () => {
    const locks = originLocks();
    const { db, ops, pages } = await twoPages(() => locks.manager);
    const sent: string[][] = [[], []];
    const flushes = pages.map((page, i) => page.flush(recording(sent[i], async () => ({ code: 1, msg: 'ok', data: null }))));
    expect(await Promise.all(flushes)).toEqual([
      { synced: 3, failed: 0, pending: 0 },
      { synced: 0, failed: 0, pending: 0 },
    ]);
    expect(sent).toEqual([ops.map((op) => op.id), []]);
    expect(locks.names).toEqual([FLUSH_LOCK, FLUSH_LOCK]);
    expect(await statuses(db, ops)).toEqual(['synced', 'synced', 'synced']);
  });

  it('keeps the first outcome of each operation where the engine has no Web Locks and both pages send it', async () => {
    const { db, ops, pages } = await twoPages(() => undefined);
    const sent: string[][] = [[], []];
    let laterSending!: () => void;
    const laterSent = new Promise<void>((resolve) => (laterSending = resolve));
    // The earlier page's first answer comes once the later page, which listed the same
    // operations, sends too; the later page's answers (refusals) come after every marking of the
    // earlier one.
    const earlier = pages[0].flush(recording(sent[0], async () => (await laterSent, { code: 1, msg: 'ok', data: null })));
    const later = pages[1].flush(
      recording(sent[1], async () => {
        laterSending();
        await earlier;
        return { code: 0, msg: '重复的操作', data: null };
      }),
    );
    await Promise.all([earlier, later]);
    expect(sent).toEqual([ops.map((op) => op.id), ops.map((op) => op.id)]);
    expect(await statuses(db, ops)).toEqual(['synced', 'synced', 'synced']);
  });
});

const okUpload = () => vi.fn(async (_op: SyncOperation) => ({ code: 1, msg: 'ok', data: null }));

describe('bindOnlineFlush', () => {
  it('flushes at once when online, and again at every "online" event until unbound', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db, ops } = await threeQueued();
    const queue = createSyncQueue(db);
    const upload = okUpload();
    const unbind = queue.bindOnlineFlush(upload);
    await vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(3));
    expect(upload.mock.calls.map(([op]) => op.id)).toEqual(ops.map((op) => op.id));

    await db.upsertLocalRow('t', { v: 9 }, 9);
    window.dispatchEvent(new Event('online'));
    await vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(4));

    unbind();
    unbind();
    await db.upsertLocalRow('t', { v: 10 }, 10);
    window.dispatchEvent(new Event('online'));
    await new Promise((r) => setTimeout(r, 50));
    expect(upload).toHaveBeenCalledTimes(4);
    expect(await db.listSyncQueue()).toHaveLength(1);
  });

  it('sends nothing while offline until the "online" event', async () => {
    const online = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const { db } = await threeQueued();
    const upload = okUpload();
    const unbind = createSyncQueue(db).bindOnlineFlush(upload);
    await new Promise((r) => setTimeout(r, 50));
    expect(upload).not.toHaveBeenCalled();
    online.mockReturnValue(true);
    window.dispatchEvent(new Event('online'));
    await vi.waitFor(() => expect(upload).toHaveBeenCalledTimes(3));
    unbind();
  });

  it('does not send twice when "online" fires during a flush, or a second binding starts', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db, ops } = await threeQueued();
    const queue = createSyncQueue(db);
    const sent: string[] = [];
    const upload: UploadFn = async (op) => {
      sent.push(op.id);
      await new Promise((r) => setTimeout(r, 5));
      return { code: 1, msg: 'ok', data: null };
    };
    const unbindA = queue.bindOnlineFlush(upload);
    window.dispatchEvent(new Event('online'));
    const unbindB = queue.bindOnlineFlush(upload);
    window.dispatchEvent(new Event('online'));
    await vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(3));
    expect(sent).toEqual(ops.map((op) => op.id));
    unbindA();
    unbindB();
  });

  it('uploads a change saved during a flush when the layout is bound again before that flush ends', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db, ops } = await threeQueued();
    const queue = createSyncQueue(db);
    const held = heldUpload();
    const unbindOld = queue.bindOnlineFlush(held.upload, { timers: manualTimers().timers });
    await vi.waitFor(() => expect(held.waiting()).toBe(1));
    await db.upsertLocalRow('t', { v: 3 }, 2);
    // The layout is unmounted and mounted again while the first flush still runs.
    unbindOld();
    const unbindNew = queue.bindOnlineFlush(held.upload, { timers: manualTimers().timers });
    const allSynced = vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(4), { timeout: 10_000 });
    await held.answerAllUntil(allSynced);
    expect(await db.listSyncQueue('pending')).toEqual([]);
    expect(held.sent.slice(0, 3)).toEqual(ops.map((op) => op.id));
    expect(held.sent).toHaveLength(4);
    expect(held.mostAtOnce()).toBe(1);
    unbindNew();
  }, 20_000);

  it('lets a running flush finish its list after unbinding', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db } = await threeQueued();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const upload = vi.fn(async () => {
      await held;
      return { code: 1, msg: 'ok', data: null };
    });
    const unbind = createSyncQueue(db).bindOnlineFlush(upload);
    await vi.waitFor(() => expect(upload).toHaveBeenCalledTimes(1));
    unbind();
    release();
    await vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(3));
  });

  it('logs a flush that stops on an error to the program\'s log instead of leaving it unhandled', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    // Outside the desktop shell the program's log is the console.
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { db } = freshDb();
    const broken: LocalDb = { ...db, listSyncQueue: async () => Promise.reject(new Error('closed')) };
    const unbind = createSyncQueue(broken).bindOnlineFlush(vi.fn());
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[localdb] 本地改动上传中断：closed'));
    unbind();
  });
});

describe('bindOnlineFlush on its own, without "online" events', () => {
  it('tries again by itself after an upload answered 503, and gets through', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db, ops } = await threeQueued();
    const clock = manualTimers();
    const { upload, sent } = scriptedUpload({ reject: () => httpError(503) });
    const unbind = createSyncQueue(db).bindOnlineFlush(upload, { timers: clock.timers });
    await vi.waitFor(() => expect(clock.waits()).toEqual([5_000]));
    expect(await statuses(db, ops)).toEqual(['pending', 'pending', 'pending']);
    clock.advance(5_000);
    await vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(3));
    expect(sent).toEqual([ops[0].id, ...ops.map((op) => op.id)]);
    expect(clock.waits()).toEqual([]);
    unbind();
  });

  it('uploads a change queued through the page\'s database while bound', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db } = freshDb();
    await db.importSnapshot({ sourceName: 's', importedAt: '', tables: [{ name: 't', columns: ['id'], rows: [] }] });
    const upload = okUpload();
    const unbind = createSyncQueue(db).bindOnlineFlush(upload, { timers: manualTimers().timers });
    await db.upsertLocalRow('t', { v: 1 }, 1);
    await db.deleteLocalRow('t', 1);
    await vi.waitFor(async () => expect(await db.listSyncQueue('synced')).toHaveLength(2));
    expect(upload.mock.calls.map(([op]) => op.action)).toEqual(['create', 'delete']);
    unbind();
    await db.upsertLocalRow('t', { v: 2 }, 2);
    await new Promise((r) => setTimeout(r, 50));
    expect(upload).toHaveBeenCalledTimes(2);
  });

  it('stops trying once unbound', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const { db } = await threeQueued();
    const clock = manualTimers();
    const upload = vi.fn(async () => Promise.reject(timeout()));
    const unbind = createSyncQueue(db).bindOnlineFlush(upload, { timers: clock.timers });
    await vi.waitFor(() => expect(clock.waits()).toEqual([5_000]));
    unbind();
    expect(clock.waits()).toEqual([]);
    clock.advance(600_000);
    await new Promise((r) => setTimeout(r, 20));
    expect(upload).toHaveBeenCalledTimes(1);
  });
});
