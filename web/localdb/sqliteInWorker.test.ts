// @vitest-environment node
// The read on a worker of its own: what the worker posts makes the same snapshot as a read in
// place, its refusals arrive as they were made, and a read that passes a time bound (in all, or
// without a word from the worker) is stopped by ending the worker (on a hand-moved clock).
import { describe, expect, it } from 'vitest';
import type { SqlJsStatic } from 'sql.js';
import { createWorkerReader, MAX_READ_MS, MAX_STALL_MS, serveRead, type ReadMessage, type ReadRequest, type WorkerLike } from './sqliteInWorker';
import { readSqliteFile, SqliteFileError } from './sqliteFile';
import { deterministicFunction, engineWith, fileOf, nodeSqlJs, sqliteBytes } from './testSqlite';
import { manualTimers } from './testTimers';

/** A worker that serves reads in this thread, its messages copied as postMessage copies them. */
function inThreadWorker(engine: () => Promise<SqlJsStatic> = nodeSqlJs, clock?: () => number) {
  const made = { terminated: 0, requests: [] as ReadRequest[] };
  const start = (): WorkerLike => {
    const worker: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(request) {
        made.requests.push(request);
        void serveRead(structuredClone(request), (message) => worker.onmessage?.({ data: structuredClone(message) }), engine, clock);
      },
      terminate: () => void (made.terminated += 1),
    };
    return worker;
  };
  return { made, start };
}

/** A worker that answers only what the test sends it. */
function scriptedWorker() {
  let worker: WorkerLike | null = null;
  const made = { terminated: 0 };
  return {
    made,
    start: (): WorkerLike => {
      worker = { onmessage: null, onerror: null, postMessage: () => {}, terminate: () => void (made.terminated += 1) };
      return worker;
    },
    send: (message: ReadMessage) => worker?.onmessage?.({ data: message }),
    fail: (message: string) => worker?.onerror?.({ message }),
  };
}

/** A read on a scripted worker and a hand-moved clock; its outcome, a snapshot or the refusal. */
function scriptedRead() {
  const clock = manualTimers();
  const worker = scriptedWorker();
  const read = createWorkerReader({ startWorker: worker.start, timers: clock.timers });
  const outcome = read(fileOf(new Uint8Array(0)), 'x.db').catch((e: unknown) => e);
  return { clock, worker, outcome };
}

const venue = () =>
  sqliteBytes(`create table members (id integer primary key, name text, photo blob); insert into members values (1, 'Ann', x'00ff'), (2, '会员', null);
    create table big (n integer); with recursive c(i) as (select 1 union all select i + 1 from c where i < 4500) insert into big select i from c;
    create table empty (v)`);

describe('reading a file on a worker of its own', () => {
  it('gives the snapshot a read in place gives, from rows handed over in batches, and ends the worker', async () => {
    const { made, start } = inThreadWorker();
    const read = createWorkerReader({ startWorker: start, timers: manualTimers().timers });
    const file = fileOf(await venue());
    const snapshot = await read(file, 'venue.db', { now: () => Date.UTC(2026, 0, 2) });
    expect(snapshot).toEqual(await readSqliteFile(file, 'venue.db', { sqlJs: nodeSqlJs, now: () => Date.UTC(2026, 0, 2) }));
    expect(snapshot.tables.map((t) => [t.name, t.rows.length])).toEqual([
      ['big', 4500],
      ['empty', 0],
      ['members', 2],
    ]);
    expect(made.terminated).toBe(1);
  });

  it('hands the bounds to the worker and its refusal back as it was made', async () => {
    const { made, start } = inThreadWorker();
    const read = createWorkerReader({ startWorker: start, timers: manualTimers().timers });
    const refusal = await read(fileOf(await venue()), 'venue.db', { maxRows: 10 }).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(SqliteFileError);
    expect(refusal).toMatchObject({ problem: 'too-many-rows', message: '文件中的表合计 4,502 行，最多可导入 10 行' });
    expect(made.requests[0].options).toMatchObject({ maxRows: 10 });
    expect(made.terminated).toBe(1);
  });

  it('stops a read that says nothing for its stall bound by ending the worker, naming the table being counted, and ignores what comes after', async () => {
    const { clock, worker, outcome } = scriptedRead();
    worker.send({ type: 'at', name: 'a' });
    clock.advance(MAX_STALL_MS - 1);
    worker.send({ type: 'at', name: 'fts_over_view' }); // a word: the wait starts again
    clock.advance(MAX_STALL_MS - 1);
    expect(worker.made.terminated).toBe(0);
    clock.advance(1);
    expect(await outcome).toMatchObject({ problem: 'too-slow', message: `读取表“fts_over_view”时超过 ${MAX_STALL_MS / 1000} 秒没有进展，已停止` });
    expect(worker.made.terminated).toBe(1);
    worker.send({ type: 'done', leftOut: [] });
    expect(clock.waits()).toEqual([]);
  });

  it('stops a read that goes on past its whole time bound though it makes progress', async () => {
    const { clock, worker, outcome } = scriptedRead();
    worker.send({ type: 'begin', name: 'slow' });
    for (let t = 0; t < MAX_READ_MS - 1000; t += 1000) {
      clock.advance(1000);
      worker.send({ type: 'rows', rows: [{ v: t }] });
    }
    expect(worker.made.terminated).toBe(0);
    clock.advance(1000);
    expect(await outcome).toMatchObject({ problem: 'too-slow', message: `读取表“slow”超过 ${MAX_READ_MS / 1000} 秒仍未读完，已停止` });
    expect(worker.made.terminated).toBe(1);
    expect(clock.waits()).toEqual([]);
  });

  it('refuses a read whose worker fails, and ends it', async () => {
    const { clock, worker, outcome } = scriptedRead();
    worker.fail('Out of memory');
    expect(await outcome).toMatchObject({ problem: 'engine-failed', message: '读取 SQLite 文件时出错，已停止（Out of memory）' });
    expect(worker.made.terminated).toBe(1);
    expect(clock.waits()).toEqual([]);
  });

  it('lets a read go on that makes progress however long each row takes, and computes each generated value once', async () => {
    // 2,000 rows whose two generated columns take 25 ms of work each: 100 s in all, within the
    // read's bound of 120 s, with no batch of rows full for far longer than the stall bound.
    const clock = manualTimers();
    const SQL = await nodeSqlJs();
    let computed = 0;
    const heavy = (x: number) => {
      computed += 1;
      clock.advance(25);
      return x * 2;
    };
    const bytes = await sqliteBytes((db) => {
      deterministicFunction(SQL, db, 'heavy', (x) => x * 2);
      db.run('create table calc (id integer primary key, v as (heavy(id)), t as (printf(\'%d\', heavy(id))))');
      db.run('with recursive c(i) as (select 1 union all select i + 1 from c where i < 2000) insert into calc (id) select i from c');
    });
    const engine = engineWith(SQL, (db) => deterministicFunction(SQL, db, 'heavy', heavy));
    const { made, start } = inThreadWorker(async () => engine, () => clock.now);
    const read = createWorkerReader({ startWorker: start, timers: clock.timers });
    const heard: number[] = [];
    const snapshot = await read(fileOf(bytes), 'calc.db', { onProgress: () => void heard.push(clock.now) });
    expect(snapshot.tables[0].rows.slice(0, 2)).toEqual([
      { id: 1, v: 2, t: '2' },
      { id: 2, v: 4, t: '4' },
    ]);
    expect(snapshot.tables[0].rows).toHaveLength(2000);
    // Two generated columns of 2,000 rows: each value once, never for its type, size or bytes again.
    expect(computed).toBe(2 * 2000);
    // The page heard how far the read was at least once a second of the read's work.
    const gaps = heard.slice(1).map((at, i) => at - heard[i]);
    expect(Math.max(...gaps)).toBeLessThanOrEqual(1100);
    expect(made.terminated).toBe(1);
  });
});
