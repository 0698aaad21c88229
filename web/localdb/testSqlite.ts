// Helpers of the SQLite import tests: sql.js as node loads it, and SQLite files made in the test,
// by sql.js and by the sqlite3 program.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import initSqlJs, { type Database, type SqlJsStatic } from 'sql.js';

let loading: Promise<SqlJsStatic> | null = null;

/** sql.js with its WebAssembly file from the package (node reads it from disk). */
export function nodeSqlJs(): Promise<SqlJsStatic> {
  loading ??= initSqlJs();
  return loading;
}

/** The bytes of a new SQLite database after `build` ran on it. */
export async function sqliteBytes(build: string | ((db: Database) => void)): Promise<Uint8Array> {
  const SQL = await nodeSqlJs();
  const db = new SQL.Database();
  try {
    if (typeof build === 'string') db.run(build);
    else build(db);
    return db.export();
  } finally {
    db.close();
  }
}

export function fileOf(bytes: Uint8Array, name = 'venue.db'): File {
  return new File([bytes as BlobPart], name, { type: 'application/octet-stream' });
}

/**
 * The bytes of a SQLite file that the sqlite3 program wrote by running `sql` (as venues' older
 * software writes files, not sql.js): a Buffer passes bytes that are no UTF-8 through unchanged.
 */
export function sqlite3Bytes(sql: string | Buffer): Uint8Array {
  const folder = mkdtempSync(path.join(tmpdir(), 'qebo-sqlite3-'));
  try {
    const file = path.join(folder, 'made.db');
    execFileSync('sqlite3', ['-bail', file], { input: sql });
    return new Uint8Array(readFileSync(file));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** GBK bytes of a few names, in hex. */
export const GBK: Record<string, string> = { 姓名: 'd0d5c3fb', 会员: 'bbe1d4b1' };

/** SQL text with the GBK bytes of each name of `GBK` written as `{gbk:name}` (as older Chinese software stores them). */
export function withGbk(sql: string): Buffer {
  const parts = sql.split(/\{gbk:([^}]+)\}/);
  return Buffer.concat(parts.map((part, i) => (i % 2 === 1 ? Buffer.from(GBK[part], 'hex') : Buffer.from(part, 'utf8'))));
}

/**
 * Makes `name(x)` a deterministic function of `db` (so a generated column may call it) that
 * returns `fn(x)` for an integer x: sql.js's own functions are not marked deterministic.
 */
export function deterministicFunction(SQL: SqlJsStatic, db: Database, name: string, fn: (x: number) => number): void {
  const engine = SQL as unknown as {
    HEAP32: Int32Array;
    addFunction(fn: (context: number, argc: number, argv: number) => void, signature: string): number;
    cwrap(name: string, result: string, args: string[]): (...args: unknown[]) => number;
    _sqlite3_value_int(value: number): number;
    _sqlite3_result_int(context: number, value: number): void;
  };
  const pointer = engine.addFunction((context, _argc, argv) => engine._sqlite3_result_int(context, fn(engine._sqlite3_value_int(engine.HEAP32[argv >> 2]))), 'viii');
  const create = engine.cwrap('sqlite3_create_function_v2', 'number', ['number', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number']);
  const SQLITE_UTF8_DETERMINISTIC = 0x801;
  const code = create((db as unknown as { db: number }).db, name, 1, SQLITE_UTF8_DETERMINISTIC, 0, pointer, 0, 0, 0);
  if (code !== 0) throw new Error(`could not make ${name} (code ${code})`);
}

/** The engine with `setUp` run on every database it opens. */
export function engineWith(SQL: SqlJsStatic, setUp: (db: Database) => void): SqlJsStatic {
  class Prepared extends SQL.Database {
    constructor(data?: ArrayLike<number> | Buffer | null) {
      super(data);
      setUp(this);
    }
  }
  // A view of the module, not a copy: its memory views are replaced when the engine's memory grows.
  return Object.assign(Object.create(SQL) as SqlJsStatic, { Database: Prepared });
}
