// @vitest-environment node
// SQLite files of random and mutated bytes through the import: each either reads as tables of
// plain records or fails with the import's own error, and a failed import changes nothing in
// the local database.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { freshDb } from './testDb';
import { fileOf, nodeSqlJs, sqliteBytes } from './testSqlite';
import { createLocalDatabaseApi } from './localDatabaseApi';
import { readSqliteFile, SqliteFileError } from './sqliteFile';
import type { LocalDb } from './localDb';

const MAGIC = [...'SQLite format 3\u0000'].map((c) => c.charCodeAt(0));

const venue = sqliteBytes(`create table members (id integer primary key, name text, balance real, note blob);
  insert into members values (1, 'Ann', 12.5, x'00ff'), (2, 'Bo', null, null), (9007199254740993, '"x"', -1, x'');
  create table "odd ""name""" (a, "__proto__", c);
  insert into "odd ""name""" values (1, 2, 3), ('t', x'01', 4.25);
  create index members_name on members (name);
  create view v as select name from members;`);

async function contents(db: LocalDb) {
  const tables = await db.listLocalTables();
  const pages = await Promise.all(tables.map((t) => db.getLocalTable(t.name, { limit: 10_000 })));
  return { tables, pages, queue: await db.listSyncQueue('pending') };
}

/** Bytes: random, random behind the SQLite header, or the venue file with some bytes changed or cut. */
const fileBytes = fc.oneof(
  fc.uint8Array({ maxLength: 2048 }),
  fc.uint8Array({ minLength: 84, maxLength: 4096 }).map((rest) => Uint8Array.from([...MAGIC, ...rest])),
  fc.record({
    changes: fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { minLength: 1, maxLength: 16 }),
    cut: fc.option(fc.nat(), { nil: undefined }),
    pageHeaders: fc.boolean(),
  }).map(({ changes, cut, pageHeaders }) => ({ changes, cut, pageHeaders })),
);

async function bytesOf(spec: Uint8Array | { changes: Array<[number, number]>; cut?: number; pageHeaders: boolean }): Promise<Uint8Array> {
  if (spec instanceof Uint8Array) return spec;
  const bytes = Uint8Array.from(await venue);
  // Changes aimed at the database header and the page headers break the structure, not only text.
  for (const [at, value] of spec.changes) bytes[spec.pageHeaders ? (at % 4) * 4096 + (at % 120) : at % bytes.length] = value;
  return spec.cut === undefined ? bytes : bytes.subarray(0, spec.cut % bytes.length);
}

describe('SQLite files of random and mutated bytes', () => {
  it('read as tables of plain records or fail with the import error, and a failure changes nothing', async () => {
    const { db } = freshDb();
    const api = createLocalDatabaseApi({ db, readFile: (f, n, o) => readSqliteFile(f, n, { ...o, sqlJs: nodeSqlJs }) });
    await api.seedDemoData();
    await fc.assert(
      fc.asyncProperty(fileBytes, async (spec) => {
        const bytes = await bytesOf(spec);
        const before = await contents(db);
        let summaries;
        try {
          summaries = (await api.importSqliteFile(fileOf(bytes, 'picked.db'))).tables;
        } catch (e) {
          expect(e).toBeInstanceOf(SqliteFileError);
          expect((e as SqliteFileError).message).not.toBe('');
          expect(await contents(db)).toEqual(before);
          return;
        }
        const snapshot = await readSqliteFile(fileOf(bytes), 'again', { sqlJs: nodeSqlJs });
        expect(summaries.map((s) => s.name)).toEqual(snapshot.tables.map((t) => t.name));
        for (const table of snapshot.tables) {
          for (const row of table.rows) {
            expect(Object.getPrototypeOf(row)).toBe(Object.prototype);
            expect(Object.keys(row)).toEqual(table.columns);
            for (const v of Object.values(row))
              expect(v === null || ['number', 'string'].includes(typeof v) || v instanceof Uint8Array).toBe(true);
          }
        }
      }),
      { numRuns: 150 },
    );
  }, 120_000);
});
