// Helpers of the SQLite import tests: sql.js as node loads it, and SQLite files made in the test.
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
