// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SqlJsStatic } from 'sql.js';
import {
  BATCH_BYTES,
  BATCH_ROWS,
  MAX_IMPORT_VALUE_BYTES,
  quoteIdentifier,
  readSqliteFile,
  SqliteFileError,
  streamSqliteFile,
  TABLE_LIST_QUERY,
  type PickedFile,
  type ReadSqliteOptions,
  type TableSink,
} from './sqliteFile';
import type { LocalRow } from './localDb';
import { createSqlJsLoader } from './sqlEngine';
import initSqlJs from 'sql.js';
import { deterministicFunction, engineWith, fileOf, nodeSqlJs, sqlite3Bytes, sqliteBytes, withGbk } from './testSqlite';

afterEach(() => {
  vi.restoreAllMocks();
});

const NOW = Date.UTC(2026, 6, 1, 8, 30, 0, 250);
const read = (file: PickedFile, options: Partial<ReadSqliteOptions> = {}) =>
  readSqliteFile(file, 'venue.db', { sqlJs: nodeSqlJs, now: () => NOW, ...options });

/** Tables made under these names: the listing keeps some and leaves the engine's own out. */
const names = {
  // "qebo_rows" is the name the row query gives its own rows. Only "sqlite_" exactly, in that
  // case, begins a name of the engine's: a venue's "sqliteorders" or "SQLiteSync" is read.
  read: ['a"b', 'with space', '会员表', 'sqlite', 'sqlit', 'xsqlite1', 'a%b', 'a_b', 'ｓqlite1', 'SQLİTE1', "it's", 'qebo_rows', 'sqlite1', 'SQLITE_X', 'Sqlite_', 'sqlite%', 'sQlItE__', 'sqliteorders', 'SQLiteSync', 'sqlite3_log', 'sqlite-x', 'sqlite\\_x'],
  leftOut: ['sqlite_own', 'sqlite_stat9', 'sqlite_会员'],
};

describe('listing and reading tables', () => {
  it('reads every user table under its own name, quoted, and leaves names beginning "sqlite_" exactly, views and indexes out', async () => {
    const bytes = await sqliteBytes((db) => {
      // Names starting with "sqlite_" are the engine's own; another writer may still have made them.
      db.run('pragma writable_schema = on');
      for (const name of [...names.read, ...names.leftOut]) {
        db.run(`create table ${quoteIdentifier(name)} (id integer primary key, label text)`);
        db.run(`insert into ${quoteIdentifier(name)} (label) values (?)`, [name]);
      }
      db.run('create table counted (id integer primary key autoincrement, v)'); // makes sqlite_sequence
      db.run('insert into counted (v) values (1)');
      db.run('create view v_counted as select * from counted');
      db.run('create index i_counted on counted (v)');
      db.run('create trigger t_counted after insert on counted begin select 1; end');
    });
    const snapshot = await read(fileOf(bytes));

    const expected = [...names.read, 'counted'].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    expect(snapshot.tables.map((table) => table.name)).toEqual(expected);
    for (const table of snapshot.tables.filter((t) => t.name !== 'counted')) {
      expect(table).toEqual({ name: table.name, columns: ['id', 'label'], rows: [{ id: 1, label: table.name }] });
    }
    expect(snapshot).toMatchObject({ sourceName: 'venue.db', importedAt: '2026-07-01T08:30:00.250Z' });
  });

  it('uses the listing query and identifier quoting the engine expects', () => {
    expect(TABLE_LIST_QUERY).toBe("select name from sqlite_master where type = 'table' and name not glob 'sqlite_*' order by name");
    expect(quoteIdentifier('a"b""c')).toBe('"a""b""""c"');
  });

  it('gives an empty table no columns and no rows, and a file without user tables no tables', async () => {
    const withEmpty = await read(fileOf(await sqliteBytes('create table empty (id integer, name text)')));
    expect(withEmpty.tables).toEqual([{ name: 'empty', columns: [], rows: [] }]);
    const bare = await read(fileOf(await sqliteBytes('create view only_a_view as select 1')));
    expect(bare.tables).toEqual([]);
  });

  it('keeps integers beyond ±2^53 exactly, as decimal text, and smaller ones as numbers', async () => {
    const values = ['9007199254740992', '-9007199254740992', '9007199254740993', '-9007199254740993', '9223372036854775807', '-9223372036854775808', '42'];
    const bytes = await sqliteBytes(`create table big (n integer, r real); ${values.map((v) => `insert into big values (${v}, 1.5);`).join('')}`);
    const [table] = (await read(fileOf(bytes))).tables;
    expect(table.rows.map((row) => row.n)).toEqual([
      9007199254740992,
      -9007199254740992,
      '9007199254740993',
      '-9007199254740993',
      '9223372036854775807',
      '-9223372036854775808',
      42,
    ]);
    expect(table.rows.every((row) => row.r === 1.5)).toBe(true);
  });

  it('makes columns named __proto__ and constructor ordinary own fields of plain records', async () => {
    const bytes = await sqliteBytes(`create table odd ("__proto__" text, "constructor" text, "toString" integer, "hasOwnProperty" text);
      insert into odd values ('{"polluted":1}', 'c', 7, 'h')`);
    const [row] = (await read(fileOf(bytes))).tables[0].rows;
    expect(Object.getPrototypeOf(row)).toBe(Object.prototype);
    expect(Object.keys(row)).toEqual(['__proto__', 'constructor', 'toString', 'hasOwnProperty']);
    expect(Object.getOwnPropertyDescriptor(row, '__proto__')?.value).toBe('{"polluted":1}');
    expect(row.constructor).toBe('c');
    expect(JSON.stringify(row)).toBe('{"__proto__":"{\\"polluted\\":1}","constructor":"c","toString":7,"hasOwnProperty":"h"}');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('reads blobs as byte arrays, the empty blob and NULL included', async () => {
    const bytes = await sqliteBytes((db) => {
      db.run('create table files (id integer primary key, data blob)');
      db.run('insert into files values (1, ?), (2, ?), (3, null)', [new Uint8Array([0, 1, 254, 255]), new Uint8Array(0)]);
    });
    const rows = (await read(fileOf(bytes))).tables[0].rows;
    expect(rows[0].data).toEqual(new Uint8Array([0, 1, 254, 255]));
    expect(rows[1].data).toBeInstanceOf(Uint8Array);
    expect((rows[1].data as Uint8Array).length).toBe(0);
    expect(rows[2].data).toBeNull();
  });

  it('reads a file written in WAL mode', async () => {
    const bytes = await sqliteBytes("pragma journal_mode = wal; create table t (id integer primary key, v text); insert into t values (1, 'x')");
    expect(bytes[18]).toBe(2); // the header marks the file as WAL
    expect((await read(fileOf(bytes))).tables).toEqual([{ name: 't', columns: ['id', 'v'], rows: [{ id: 1, v: 'x' }] }]);
  });
});

const bytesOf = (...values: number[]) => new Uint8Array(values);

describe('texts kept exactly as stored', () => {
  // Each value is stored as TEXT from the SQL given; what the import keeps of it.
  const cases = [
    { text: 'a text holding U+0000', sql: "'abc' || char(0) || 'def'", kept: 'abc\u0000def' },
    { text: 'a text that is only U+0000', sql: 'char(0)', kept: '\u0000' },
    { text: 'Chinese in UTF-8', sql: "'会员 张晓明'", kept: '会员 张晓明' },
    { text: 'a text starting with a byte order mark', sql: "CAST(x'efbbbf41' AS TEXT)", kept: '\ufeffA' },
    { text: 'the empty text', sql: "''", kept: '' },
    { text: 'the bytes ff 61', sql: "CAST(x'ff61' AS TEXT)", kept: bytesOf(0xff, 0x61) },
    { text: 'GBK bytes (你好)', sql: "CAST(x'c4e3bac3' AS TEXT)", kept: bytesOf(0xc4, 0xe3, 0xba, 0xc3) },
    { text: 'a surrogate encoded as UTF-8', sql: "CAST(x'eda080' AS TEXT)", kept: bytesOf(0xed, 0xa0, 0x80) },
    { text: 'a cut multi-byte character', sql: "CAST(x'41e4bd' AS TEXT)", kept: bytesOf(0x41, 0xe4, 0xbd) },
  ];

  it.each(cases)('keeps $text', async ({ sql, kept }) => {
    const bytes = await sqliteBytes(`create table t (id integer primary key, v text, after text); insert into t values (1, ${sql}, 'next')`);
    const [table] = (await read(fileOf(bytes))).tables;
    expect(table.rows).toEqual([{ id: 1, v: kept, after: 'next' }]);
    // Bytes that are no valid text are a byte array, as a blob is, never a changed text.
    expect(table.rows[0].v instanceof Uint8Array).toBe(kept instanceof Uint8Array);
  });

  it.each(['UTF-16le', 'UTF-16be'])('keeps texts of a %s file, and its texts that are no valid UTF-16 as their bytes', async (encoding) => {
    const loneSurrogate = encoding === 'UTF-16le' ? "x'00d8'" : "x'd800'";
    const bytes = await sqliteBytes(
      `pragma encoding = '${encoding}'; create table t (n integer, v text);
       insert into t values (1, 'abc' || char(0) || 'def'), (2, '会员'), (3, CAST(${loneSurrogate} AS TEXT)), (4, x'00ff')`,
    );
    const [table] = (await read(fileOf(bytes))).tables;
    expect(table.rows.map((row) => row.v)).toEqual(['abc\u0000def', '会员', encoding === 'UTF-16le' ? bytesOf(0x00, 0xd8) : bytesOf(0xd8, 0x00), bytesOf(0x00, 0xff)]);
  });
});

describe('the bound of an import', () => {
  const twoTables = () =>
    sqliteBytes(`create table a (id integer primary key, v text); create table b (id integer primary key, v blob);
      insert into a values (1, 'x'), (2, 'yy'), (3, null);
      insert into b values (1, x'0102'), (2, x'')`);

  it.each([
    { bound: 'rows at the bound', options: { maxRows: 5 }, refused: null },
    { bound: 'rows one under', options: { maxRows: 4 }, refused: { problem: 'too-many-rows', message: '文件中的表合计 5 行，最多可导入 4 行' } },
    // Values: 'x' 1 + 'yy' 2 + two blobs 2 + 0 + five integer ids of 8 bytes each, 16 for each
    // of the ten fields, and the names "id" and "v" with each of the five rows: 45 + 160 + 15 =
    // 220. Each table's metadata record: its name, its column names and five fields, 84 each.
    // Each row's record: the table's name twice, the separator, the key "1" (as text, and as a
    // number of 8 bytes), its position (a number) and five fields: 100 each. 220 + 168 + 500 = 888.
    { bound: 'value bytes at the bound', options: { maxValueBytes: 888 }, refused: null },
    { bound: 'value bytes one under', options: { maxValueBytes: 887 }, refused: { problem: 'too-many-bytes', message: '文件中的值合计超过 887 字节，最多可导入 887 字节' } },
  ])('counts the rows and value bytes of all tables together: $bound', async ({ options, refused }) => {
    const reading = read(fileOf(await twoTables()), options);
    if (refused) await expect(reading).rejects.toMatchObject(refused);
    else expect((await reading).tables.map((t) => t.rows.length)).toEqual([3, 2]);
  });

  it('counts every field and the names of the columns with every row, so that rows of nulls in many columns are bounded too', async () => {
    const columns = Array.from({ length: 50 }, (_, i) => `column_name_${String(i).padStart(2, '0')}`); // 14 bytes each
    const bytes = await sqliteBytes(`create table t (${columns.join(', ')}); insert into t default values; insert into t default values`);
    // Each row: 50 fields and names; its record with the name "t" twice, its position as key and
    // as position, five fields. The table's metadata: its name, the 50 names, five fields.
    const counted = 2 * 50 * (16 + 14) + 2 * (2 + 1 + 1 + 8 + 8 + 80) + (1 + 50 * 14 + 80);
    await expect(read(fileOf(bytes), { maxValueBytes: counted })).resolves.toMatchObject({ tables: [{ name: 't' }] });
    await expect(read(fileOf(bytes), { maxValueBytes: counted - 1 })).rejects.toMatchObject({ problem: 'too-many-bytes' });
  });

  it('names the bound of value bytes in MB when it is a whole number of them', async () => {
    const bytes = await sqliteBytes('create table t (v); insert into t values (zeroblob(1048577))');
    await expect(read(fileOf(bytes), { maxValueBytes: 1024 * 1024 })).rejects.toMatchObject({ message: '文件中的值合计超过 1 MB，最多可导入 1 MB' });
  });

  /**
   * A table "t" of an integer id and a generated column computed by `expression`, with rows
   * that `insert` adds. The engine computes generated columns on insert too, so the expression
   * is put in the schema after the rows are in.
   */
  const withGenerated = (insert: string, expression: string) =>
    sqliteBytes(`create table t (id integer primary key, v as (0)); ${insert};
      pragma writable_schema = on;
      update sqlite_master set sql = 'CREATE TABLE t (id integer primary key, v as (${expression.replace(/'/g, "''")}))' where name = 't'`);

  it('refuses a file of too many rows before reading a value of it', async () => {
    // Reading any value of the second row would fail: the count refuses the file first.
    const bytes = await withGenerated('insert into t (id) values (1), (2), (3)', "CASE WHEN id > 1 THEN json('not json') ELSE id END");
    await expect(read(fileOf(bytes))).rejects.toMatchObject({ problem: 'unreadable', message: expect.stringContaining('malformed JSON') });
    await expect(read(fileOf(bytes), { maxRows: 2 })).rejects.toMatchObject({ problem: 'too-many-rows', message: '文件中的表合计 3 行，最多可导入 2 行' });
  });

  it('stops reading a generated column once its values pass the bound', async () => {
    // Each row computes a value of 100 KB; from row 30 on, computing it fails. Reading stops at
    // row 11, the first that passes 1 MB, so the failing rows are never reached.
    const bytes = await withGenerated(
      'with recursive n(i) as (select 1 union all select i + 1 from n where i < 50) insert into t (id) select i from n',
      "CASE WHEN id < 30 THEN zeroblob(102400) ELSE json('not json') END",
    );
    expect(bytes.length).toBeLessThan(20_000);
    await expect(read(fileOf(bytes), { maxValueBytes: 1024 * 1024 })).rejects.toMatchObject({ problem: 'too-many-bytes' });
    await expect(read(fileOf(bytes), { maxValueBytes: 100 * 1024 * 1024 })).rejects.toMatchObject({ problem: 'unreadable' });
  });

  it('refuses a value larger than the whole bound without taking it out of the engine', async () => {
    // 900 MB in one value: the engine counts a zero-filled blob's length without filling it, and
    // the value is never copied out, so the file is refused at once.
    const bytes = await sqliteBytes('create table t (id integer primary key, huge as (zeroblob(900000000))); insert into t (id) values (1)');
    await expect(read(fileOf(bytes))).rejects.toMatchObject({ problem: 'too-many-bytes', message: expect.stringContaining(`${MAX_IMPORT_VALUE_BYTES / 1024 / 1024} MB`) });
  });
});

/** sql.js whose databases count their openings and closings. */
async function countingSqlJs() {
  const SQL = await nodeSqlJs();
  const counts = { opened: 0, closed: 0 };
  class Counted extends SQL.Database {
    constructor(data?: ArrayLike<number> | Buffer | null) {
      super(data);
      counts.opened += 1;
    }
    close() {
      counts.closed += 1;
      super.close();
    }
  }
  // A view of the module, not a copy: its memory views are replaced when the engine's memory grows.
  return { sqlJs: async () => Object.assign(Object.create(SQL) as SqlJsStatic, { Database: Counted }), counts };
}

describe('files that cannot be read', () => {
  async function goodFile() {
    return sqliteBytes((db) => {
      db.run('create table members (id integer primary key, name text, note text)');
      for (let i = 1; i <= 400; i += 1) db.run('insert into members (name, note) values (?, ?)', [`m${i}`, 'x'.repeat(200)]);
    });
  }

  const damaged = async (): Promise<Uint8Array> => {
    const bytes = (await goodFile()).slice();
    const pageSize = (bytes[16] << 8) | bytes[17];
    for (let i = pageSize * 2; i < pageSize * 3; i += 1) bytes[i] = 0xab;
    return bytes;
  };
  const unknownModule = () =>
    sqliteBytes("create table fine (v); pragma writable_schema = on; insert into sqlite_master values ('table', 'v', 'v', 0, 'CREATE VIRTUAL TABLE v USING nosuch(x)')");

  it.each([
    { file: 'random bytes', bytes: async () => Uint8Array.from({ length: 8192 }, (_, i) => (i * 73 + 11) & 255), problem: 'not-sqlite', message: '所选文件不是 SQLite 数据库文件' },
    { file: 'an empty file', bytes: async () => new Uint8Array(0), problem: 'not-sqlite', message: '所选文件不是 SQLite 数据库文件' },
    { file: 'a text file', bytes: async () => new TextEncoder().encode('SQLite format 3 is what this line talks about'), problem: 'not-sqlite', message: '所选文件不是 SQLite 数据库文件' },
    { file: 'a truncated file', bytes: async () => (await goodFile()).slice(0, 20_000), problem: 'unreadable', message: '无法读取 SQLite 文件：文件已损坏或不是 SQLite 数据库（database disk image is malformed）' },
    { file: 'a valid header with a damaged body', bytes: damaged, problem: 'unreadable', message: '无法读取表“members”：文件已损坏或不是 SQLite 数据库（database disk image is malformed）' },
    { file: 'a virtual table of an unknown module', bytes: unknownModule, problem: 'unreadable', message: '无法读取表“v”：它使用了本程序不支持的 SQLite 模块（no such module: nosuch）' },
  ])('refuses $file with a clear message and closes the engine database', async ({ bytes, problem, message }) => {
    const { sqlJs, counts } = await countingSqlJs();
    const error = await read(fileOf(await bytes()), { sqlJs }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SqliteFileError);
    expect(error).toMatchObject({ problem, message });
    expect(counts.closed).toBe(counts.opened);
  });

  it('refuses a file over the size limit before reading it whole', async () => {
    const bytes = await goodFile();
    const whole = vi.fn(async () => bytes.buffer as ArrayBuffer);
    const file: PickedFile = { size: bytes.length, slice: (a, b) => fileOf(bytes).slice(a, b), arrayBuffer: whole };
    await expect(read(file, { maxBytes: bytes.length - 1 })).rejects.toMatchObject({ problem: 'too-large', message: expect.stringContaining('文件过大') });
    expect(whole).not.toHaveBeenCalled();
    await expect(read(file, { maxBytes: bytes.length })).resolves.toMatchObject({ tables: [{ name: 'members' }] });
    expect(whole).toHaveBeenCalledTimes(1);
  });

  const MiB = 1024 * 1024;
  it.each([
    { file: '64 MiB and 4 KiB', size: 64 * MiB + 4096, shown: '文件过大（64.003 MB），最大可导入 64 MB' },
    { file: '64 MiB and 12 KiB', size: 64 * MiB + 12 * 1024, shown: '文件过大（64.01 MB），最大可导入 64 MB' },
    { file: '64.96 MiB (cut, never rounded up)', size: 64 * MiB + Math.floor(0.96 * MiB), shown: '文件过大（64.9 MB），最大可导入 64 MB' },
    { file: '65 MiB', size: 65 * MiB, shown: '文件过大（65 MB），最大可导入 64 MB' },
    { file: '1 GiB and a half', size: 1536 * MiB, shown: '文件过大（1536 MB），最大可导入 64 MB' },
    { file: 'one byte over the limit', size: 64 * MiB + 1, shown: '文件过大（67,108,865 字节），最大可导入 67,108,864 字节' },
    { file: '1000 bytes over the limit', size: 64 * MiB + 1000, shown: '文件过大（67,109,864 字节），最大可导入 67,108,864 字节' },
    { file: 'over a limit of no round MB', size: 8192, limit: 8191, shown: '文件过大（8,192 字节），最大可导入 8,191 字节' },
  ])('names two different sizes when it refuses a file of $file', async ({ size, limit, shown }) => {
    const untouched = () => {
      throw new Error('a refused file is not read');
    };
    const file: PickedFile = { size, slice: untouched, arrayBuffer: untouched };
    await expect(read(file, limit === undefined ? {} : { maxBytes: limit })).rejects.toMatchObject({ problem: 'too-large', message: shown });
  });

  it('reads only the header of a file that is not SQLite', async () => {
    const bytes = new Uint8Array(4096).fill(7);
    const whole = vi.fn(async () => bytes.buffer as ArrayBuffer);
    const file: PickedFile = { size: bytes.length, slice: (a, b) => fileOf(bytes).slice(a, b), arrayBuffer: whole };
    await expect(read(file)).rejects.toMatchObject({ problem: 'not-sqlite' });
    expect(whole).not.toHaveBeenCalled();
  });
});

describe('loading sql.js', () => {
  it('tries a failed load again at the next call', async () => {
    const failure = new Error('wasm fetch failed');
    const init = vi.fn((): Promise<SqlJsStatic> => Promise.reject(failure));
    const load = createSqlJsLoader(init);
    await expect(load()).rejects.toBe(failure);
    const file = fileOf(await sqliteBytes('create table t (v)'));
    await expect(readSqliteFile(file, 'x', { sqlJs: load })).rejects.toBe(failure);
    expect(init).toHaveBeenCalledTimes(2);
    init.mockImplementation(nodeSqlJs);
    await expect(readSqliteFile(file, 'x', { sqlJs: load })).resolves.toMatchObject({ tables: [{ name: 't' }] });
  });

  it('hands every caller the one loaded engine until it is discarded', async () => {
    const engines = [{}, {}] as SqlJsStatic[];
    const init = vi.fn(async () => engines[init.mock.calls.length - 1]);
    const load = createSqlJsLoader(init);
    expect(await Promise.all([load(), load()])).toEqual([engines[0], engines[0]]);
    load.discard(engines[1]); // not the current one: nothing changes
    expect(await load()).toBe(engines[0]);
    load.discard(engines[0]);
    expect(await load()).toBe(engines[1]);
    expect(init).toHaveBeenCalledTimes(2);
  });
});

describe('tables that broke the import before', () => {
  it('keeps the values of a column whose name is stored as GBK, and names the column by it', async () => {
    const bytes = sqlite3Bytes(withGbk("create table members (id integer primary key, {gbk:姓名} text, phone text); insert into members values (1, 'Zhang', '138'), (2, 'Li', '139');"));
    const [table] = (await read(fileOf(bytes))).tables;
    expect(table.columns).toEqual(['id', '姓名', 'phone']);
    expect(table.rows).toEqual([
      { id: 1, 姓名: 'Zhang', phone: '138' },
      { id: 2, 姓名: 'Li', phone: '139' },
    ]);
  });

  it('keeps two columns apart whose names read alike, and every value of a column named like a string', async () => {
    // ff and fe are no text in any encoding the import tries: both names read as one replacement character.
    const bytes = sqlite3Bytes(
      Buffer.concat([Buffer.from('create table t ("'), Buffer.from([0xff]), Buffer.from('" text, "'), Buffer.from([0xfe]), Buffer.from(`" text, "it's" text, "a""b" text); insert into t values ('x', 'y', 'z', 'w');`)]),
    );
    const [table] = (await read(fileOf(bytes))).tables;
    expect(table.columns).toEqual(['\ufffd', '\ufffd_2', "it's", 'a"b']);
    expect(table.rows).toEqual([{ '\ufffd': 'x', '\ufffd_2': 'y', "it's": 'z', 'a"b': 'w' }]);
  });

  it('reads a table of 1,000 columns each named with 1,000 bytes, and the engine reads the next file after it', async () => {
    const load = createSqlJsLoader(() => initSqlJs());
    const names = Array.from({ length: 1000 }, (_, i) => `${String(i).padStart(4, '0')}${'n'.repeat(996)}`);
    const wide = await sqliteBytes(`create table wide (${names.map((n) => `"${n}"`).join(', ')}); insert into wide default values; update wide set "${names[999]}" = 'last'`);
    expect(wide.length).toBeGreaterThan(1_000_000);
    const [table] = (await read(fileOf(wide), { sqlJs: load, maxValueBytes: 64 * 1024 * 1024 })).tables;
    expect(table.columns).toEqual(names);
    expect(table.rows[0][names[999]]).toBe('last');
    expect(table.rows[0][names[0]]).toBeNull();
    const small = await sqliteBytes("create table t (v); insert into t values ('ok')");
    await expect(read(fileOf(small), { sqlJs: load })).resolves.toMatchObject({ tables: [{ rows: [{ v: 'ok' }] }] });
  });

  it.each([
    { width: 1981, rows: 'one row' },
    { width: 2000, rows: 'one row' },
    { width: 2000, rows: 'no rows' },
  ])('reads a table of $width columns with $rows, and the file\'s other tables', async ({ width, rows }) => {
    const columns = Array.from({ length: width }, (_, i) => `c${i}`);
    const bytes = await sqliteBytes(
      `create table a_wide (${columns.join(', ')}); ${rows === 'one row' ? `insert into a_wide (c0, c${width - 1}) values (1, 'end');` : ''}
       create table b_small (id integer primary key, v text); insert into b_small values (1, 'x')`,
    );
    const [wide, small] = (await read(fileOf(bytes))).tables;
    expect(wide.rows.length).toBe(rows === 'one row' ? 1 : 0);
    if (rows === 'one row') expect([wide.rows[0].c0, wide.rows[0][`c${width - 1}`], Object.keys(wide.rows[0]).length]).toEqual([1, 'end', width]);
    expect(small).toEqual({ name: 'b_small', columns: ['id', 'v'], rows: [{ id: 1, v: 'x' }] });
  });

  it('leaves out a table whose name is stored as GBK, names it, and reads the other tables', async () => {
    const bytes = sqlite3Bytes(withGbk("create table {gbk:会员} (id integer primary key, v text); insert into {gbk:会员} values (1, 'gbk'); create table plain (v); insert into plain values ('kept');"));
    const snapshot = await read(fileOf(bytes));
    expect(snapshot.tables).toEqual([{ name: 'plain', columns: ['v'], rows: [{ v: 'kept' }] }]);
    expect(snapshot.leftOut).toEqual(['会员']);
  });

  it('counts the table\'s name with every row: a long name over many rows is refused before a row is read', async () => {
    // 100,000 characters of name, 150,000 rows of one null: the records hold the name 300,000 times.
    const name = 'n'.repeat(100_000);
    const bytes = await sqliteBytes(`create table "${name}" (v); with recursive c(i) as (select 1 union all select i + 1 from c where i < 150000) insert into "${name}" select null from c`);
    expect(bytes.length).toBeLessThan(2 * 1024 * 1024);
    const started = Date.now();
    await expect(read(fileOf(bytes))).rejects.toMatchObject({ problem: 'too-many-bytes', message: '文件中的值合计超过 128 MB，最多可导入 128 MB' });
    expect(Date.now() - started).toBeLessThan(60_000);
  }, 120_000);

  it('counts a row\'s key with its record: long text ids take the bound', async () => {
    // Table "k" (1 byte): two rows whose ids are texts of 1,000 bytes. Each value 16 + 1,000 and
    // the name "id" with it; each record the name twice, the separator, the id as key text and as
    // the key, its position, five fields; the metadata record: name, column name, five fields.
    const id = (c: string) => c.repeat(1000);
    const bytes = await sqliteBytes(`create table k (id text); insert into k values ('${id('a')}'), ('${id('b')}')`);
    const counted = 2 * (16 + 1000 + 2) + 2 * (2 + 1 + 1000 + 1000 + 8 + 80) + (1 + 2 + 80);
    await expect(read(fileOf(bytes), { maxValueBytes: counted })).resolves.toMatchObject({ tables: [{ rows: [{ id: id('a') }, { id: id('b') }] }] });
    await expect(read(fileOf(bytes), { maxValueBytes: counted - 1 })).rejects.toMatchObject({ problem: 'too-many-bytes' });
  });

  it('refuses a table whose name is too long for a statement of the engine, naming it, and the engine reads on', async () => {
    // 5.4 MB of name: sql.js could not even make this file, its statement would overflow the stack.
    const load = createSqlJsLoader(() => initSqlJs());
    const bytes = sqlite3Bytes(`create table "${'名'.repeat(1_800_000)}" (v); create table b (v)`);
    await expect(read(fileOf(bytes), { sqlJs: load })).rejects.toMatchObject({ problem: 'unreadable', message: `表“${'名'.repeat(32)}…”（名称共 1,800,000 个字符）的名称过长，无法读取` });
    await expect(read(fileOf(await sqliteBytes('create table t (v)')), { sqlJs: load })).resolves.toMatchObject({ tables: [{ name: 't' }] });
  }, 60_000);
});

describe('full-text tables over views, and engines that break', () => {
  // A full-text table whose content is a view: the engine reads and sorts the view whole.
  const overView = (view: string) => sqlite3Bytes(`create table base (id integer primary key, body text);
    with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) insert into base select x, 'hello ' || x from c;
    create view big as ${view};
    create virtual table f using fts4(body, content='big');`);

  it('refuses a full-text table over a view of 4 million rows by its count, before a row is read', async () => {
    const bytes = overView('select a.id * 10000 + b.id as rowid, a.body || b.body as body from base a, base b');
    expect(bytes.length).toBeLessThan(100_000);
    await expect(read(fileOf(bytes))).rejects.toMatchObject({ problem: 'too-many-rows', message: expect.stringMatching(/^文件中的表合计 4,00\d,\d{3} 行，最多可导入 150,000 行$/) });
  }, 60_000);

  it('stops a full-text table over a view without end once the engine passes its memory bound, and names the table', async () => {
    const bytes = overView("with recursive c(x) as (select 1 union all select x + 1 from c) select x as rowid, 'a' as body from c");
    // An engine of its own: its memory only grows, so what it holds after the read is its peak.
    let engine: { HEAP8: Int8Array } | null = null;
    let before = 0;
    const load = createSqlJsLoader(async () => {
      const loaded = await initSqlJs();
      if (!engine) {
        engine = loaded as unknown as { HEAP8: Int8Array };
        before = engine.HEAP8.buffer.byteLength;
      }
      return loaded;
    });
    const bound = 16 * 1024 * 1024;
    await expect(read(fileOf(bytes), { sqlJs: load, maxEngineHeapBytes: bound })).rejects.toMatchObject({
      problem: 'too-much-memory',
      message: '读取表“f”时，SQLite 引擎所需内存超过上限 16 MB，已停止（out of memory）',
    });
    // The engine stopped at its bound, not at the 2 GiB WebAssembly lets it take.
    expect(engine!.HEAP8.buffer.byteLength - before).toBeLessThanOrEqual(2 * bound);
    await expect(read(fileOf(await sqliteBytes('create table t (v)')), { sqlJs: load })).resolves.toMatchObject({ tables: [{ name: 't' }] });
  }, 60_000);

  it('refuses in Chinese, naming the table, when the engine traps, and never uses that engine again', async () => {
    // sql.js whose statements of one table trap as an overflowed WebAssembly stack does, after
    // which closing the database traps too.
    const SQL = await initSqlJs();
    class Trapping extends SQL.Database {
      prepare(sql: string, params?: never) {
        if (sql.includes('"trap"') && sql.includes('qebo_rows')) throw new WebAssembly.RuntimeError('table index is out of bounds');
        return super.prepare(sql, params);
      }
      close() {
        super.close();
        throw new WebAssembly.RuntimeError('memory access out of bounds');
      }
    }
    const trapping = Object.assign(Object.create(SQL) as SqlJsStatic, { Database: Trapping });
    const init = vi.fn(async () => (init.mock.calls.length === 1 ? trapping : nodeSqlJs()));
    const load = createSqlJsLoader(init);
    const bytes = await sqliteBytes("create table trap (v); insert into trap values (1)");
    await expect(read(fileOf(bytes), { sqlJs: load })).rejects.toMatchObject({
      problem: 'engine-failed',
      message: '读取表“trap”时，SQLite 引擎出错，已停止（table index is out of bounds）',
    });
    await expect(read(fileOf(bytes), { sqlJs: load })).resolves.toMatchObject({ tables: [{ name: 'trap', rows: [{ v: 1 }] }] });
    expect(init).toHaveBeenCalledTimes(2);
  });
});

describe('what the reader hands over, and when', () => {
  /** A sink that notes each call: tables counted and begun, and each batch with its rows. */
  function notingSink() {
    const events: string[] = [];
    const batches: LocalRow[][] = [];
    const sink: TableSink = {
      at: (name) => void events.push(`at ${name.slice(0, 8)}`),
      begin: (name) => void events.push(`begin ${name.slice(0, 8)}`),
      rows: (rows) => void (batches.push(rows), events.push(`rows ${rows.length}`)),
      end: () => void events.push('end'),
    };
    return { sink, events, batches };
  }

  it('refuses a table whose records alone pass the bytes bound before its read begins', async () => {
    // 600 rows of a null under a name of 1,000 bytes: each record holds the name twice, so the
    // records take about 1.2 MB of the 1 MB bound before any value is read.
    const name = 'n'.repeat(1000);
    const bytes = await sqliteBytes(`create table "${name}" (v); with recursive c(i) as (select 1 union all select i + 1 from c where i < 600) insert into "${name}" select null from c`);
    const { sink, events } = notingSink();
    await expect(streamSqliteFile(fileOf(bytes), { sqlJs: nodeSqlJs, maxValueBytes: 1024 * 1024 }, sink)).rejects.toMatchObject({ problem: 'too-many-bytes' });
    expect(events).toEqual(['at nnnnnnnn']);
  });

  it.each([
    // Small rows: batches of the row bound.
    { case: 'small rows', build: 'create table t (id integer primary key, v); with recursive c(i) as (select 1 union all select i + 1 from c where i < 4500) insert into t (id, v) select i, i from c', rows: 4500 },
    // Rows of 100 kB each: batches of the bytes bound, never 100 such rows in one.
    { case: 'rows of 100 kB', build: 'create table t (id integer primary key, v as (zeroblob(102400))); with recursive c(i) as (select 1 union all select i + 1 from c where i < 250) insert into t (id) select i from c', rows: 250 },
  ])('hands $case over in batches bounded in rows and in bytes', async ({ build, rows }) => {
    const { sink, batches } = notingSink();
    await streamSqliteFile(fileOf(await sqliteBytes(build)), { sqlJs: nodeSqlJs }, sink);
    expect(batches.flat()).toHaveLength(rows);
    const bytesOf = (batch: LocalRow[]) => batch.reduce((sum, row) => sum + Object.values(row).reduce<number>((n, v) => n + (v instanceof Uint8Array ? v.length : 8), 0), 0);
    for (const batch of batches) {
      expect(batch.length).toBeLessThanOrEqual(BATCH_ROWS);
      // A batch ends with the row that takes it to the bound: at most one row past it.
      expect(bytesOf(batch) - bytesOf(batch.slice(-1))).toBeLessThan(BATCH_BYTES);
    }
    expect(batches.length).toBeGreaterThanOrEqual(3);
  });

  it('computes each value of a generated column once: not again for its type, its size or its bytes', async () => {
    const SQL = await nodeSqlJs();
    let computed = 0;
    const bytes = await sqliteBytes((db) => {
      deterministicFunction(SQL, db, 'heavy', (x) => x);
      db.run(`create table calc (id integer primary key, n as (heavy(id)), t as (printf('%d', heavy(id))), b as (zeroblob(heavy(id))))`);
      db.run('with recursive c(i) as (select 1 union all select i + 1 from c where i < 100) insert into calc (id) select i from c');
    });
    const engine = engineWith(SQL, (db) =>
      deterministicFunction(SQL, db, 'heavy', (x) => {
        computed += 1;
        return x;
      }),
    );
    const snapshot = await read(fileOf(bytes), { sqlJs: async () => engine });
    expect(snapshot.tables[0].rows[2]).toEqual({ id: 3, n: 3, t: '3', b: new Uint8Array(3) });
    expect(computed).toBe(3 * 100);
  });
});
