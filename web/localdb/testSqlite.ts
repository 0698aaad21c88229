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
