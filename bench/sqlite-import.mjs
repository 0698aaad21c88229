// Benchmark of the SQLite import on the local-database screen, in the engine that ships (the
// test executable's web view, driven through WebKitWebDriver) beside Chromium: makes a file of
// rows in five tables with sql.js, picks it on "/data" of the page through the screen's file
// input, and reports, per engine, the time from the choice until the imported tables are listed
// and the peak memory of the page's process meanwhile (renderer or web process; Chromium's JS
// heap too). Beside it the engine's own IndexedDB cost for the same rows: the records the import
// stores (made in the page from the file's row values, checked against what the import stored),
// put in a bare loop into a store of the same shape, in one transaction, in the import's order;
// so the table shows how much of the import is the engine's puts and how much is ours. And the
// same read done by sql.js alone in node. Then the time to show the first 100 rows of the largest table on the screen, to read the first page and a page
// of 100 rows deep in it through the local database, and to import the same file again over its
// stored tables (which clears them first). The page's own clock times every step. Run by hand
// only.
//
// With "bound" in place of the row counts it measures the import at its bound
// (web/localdb/sqliteFile.ts): a file of as many rows and as many bytes of values as the bound
// takes (the five tables, and a table whose generated columns make up the bytes, half texts and
// half blobs), a file of one table of as many small integers a row as the bound lets through, a
// file of one row more, and a file of one byte more; per engine the time until
// the tables are listed or the refusal is shown, and the peak memory of the page's process.
// BENCH_BOUND_SCALES (e.g. "0.75,0.5") adds files of the same shape at those shares of the bound.
//
//   bash bench/sqlite-import.sh [rows[,rows...]] [runs]     (Xvfb + window manager around it)
//   bash bench/sqlite-import.sh bound [runs]
// Environment: BENCH_ENGINES (default "webkit,chromium"), QEBO_BUILD_DIR (default build: its
// embedded page must be built for QEBO_BACKEND_PORT, default 8787), QEBO_DIST (the page Chromium
// loads, default dist, built for the same port), CHROMIUM (default /usr/bin/chromium).
import initSqlJs from 'sql.js';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/backend/server.mjs';
import { localDbProbeScript } from '../tests/e2e/sync-probe.mjs';
import { mb, median } from './lib/chromium.mjs';
import { chromiumEngine, webkitEngine } from './lib/local-db-engines.mjs';
import { SESSION_TOKEN } from './lib/venue.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const DIST = process.env.QEBO_DIST || path.resolve(here, '../dist');
const BUILD = process.env.QEBO_BUILD_DIR || path.resolve(here, '../build');
const AT_BOUND = process.argv[2] === 'bound';
const SIZES = AT_BOUND ? [] : String(process.argv[2] || 200_000).split(',').map(Number);
const RUNS = Number(process.argv[3] || (AT_BOUND ? 1 : 3));
const ENGINES = String(process.env.BENCH_ENGINES || 'webkit,chromium').split(',');

/** Five tables sharing the rows: the largest holds 40 %. */
const TABLES = [
  { name: 'orders', share: 0.4, columns: 'id integer primary key, member_id integer, amount_fen integer, status text, created_at text, note text' },
  { name: 'order_items', share: 0.25, columns: 'id integer primary key, order_id integer, goods text, qty integer, price real' },
  { name: 'members', share: 0.15, columns: 'id integer primary key, name text, phone text, level text, balance_fen integer, card blob' },
  { name: 'visits', share: 0.12, columns: 'id integer primary key, member_id integer, table_no text, started_at text, minutes integer' },
  { name: 'stock_moves', share: 0.08, columns: 'id integer primary key, goods text, delta integer, reason text, at text' },
];

/** The values of row `i` (from 1) of a table, in column order; also run in the page, so self-contained. */
function rowValues(name, i) {
  switch (name) {
    case 'orders':
      return [i, i % 5000, (i * 37) % 90000, i % 3 ? 'done' : 'open', `2026-07-${String((i % 28) + 1).padStart(2, '0')} 10:00:00`, i % 4 ? null : `备注 ${i}`];
    case 'order_items':
      return [i, Math.ceil(i / 3), `商品${i % 200}`, (i % 4) + 1, ((i % 50) + 1) * 1.5];
    case 'members':
      return [i, `会员${i}`, `138${String(i).padStart(8, '0')}`, ['Normal', 'VIP', 'Trial'][i % 3], i * 10, new Uint8Array([i & 255, (i >> 8) & 255, 7, 9])];
    case 'visits':
      return [i, i % 5000, `${(i % 40) + 1}号台`, '2026-07-01 12:00:00', (i % 180) + 30];
    default:
      return [i, `商品${i % 200}`, (i % 7) - 3, '盘点', '2026-07-01 08:00:00'];
  }
}

/** Each table's name, column names and number of rows in a file of `total` rows. */
function tablesOf(total) {
  let made = 0;
  return TABLES.map((table, t) => {
    const count = t === TABLES.length - 1 ? total - made : Math.round(total * table.share);
    made += count;
    return { name: table.name, columns: table.columns.split(',').map((c) => c.trim().split(' ')[0]), count };
  });
}

function makeFile(total) {
  return initSqlJs().then((SQL) => {
    const db = new SQL.Database();
    db.run('begin');
    tablesOf(total).forEach(({ name, columns, count }, t) => {
      db.run(`create table ${name} (${TABLES[t].columns})`);
      const insert = db.prepare(`insert into ${name} values (${columns.map(() => '?').join(', ')})`);
      for (let i = 1; i <= count; i += 1) insert.run(rowValues(name, i));
      insert.free();
    });
    db.run('commit');
    const bytes = db.export();
    db.close();
    return bytes;
  });
}

/** A number the page states in web/localdb/importBudget.ts: a constant that is a product of numbers. */
const pageSource = readFileSync(path.resolve(here, '../web/localdb/importBudget.ts'), 'utf8');
function pageConstant(name) {
  const found = pageSource.match(new RegExp(`(?:export )?const ${name} = ([\\d_ *]+);`));
  if (!found) throw new Error(`${name} is not a product of numbers in web/localdb/importBudget.ts`);
  return found[1].split('*').reduce((product, factor) => product * Number(factor.trim().replace(/_/g, '')), 1);
}

/** The import's bounds as the page states them. */
function importBounds() {
  return { rows: pageConstant('MAX_IMPORT_ROWS'), bytes: pageConstant('MAX_IMPORT_VALUE_BYTES') };
}

/** What a value takes of the bound as the page counts it: its field, and a number's size. */
const FIELD_BYTES = pageConstant('FIELD_BYTES');
const NUMBER_BYTES = pageConstant('NUMBER_BYTES');

/** A value's bytes as the import counts them against its bound. */
function valueBytes(value) {
  if (value === null || value === undefined) return FIELD_BYTES;
  if (value instanceof Uint8Array) return FIELD_BYTES + value.length;
  if (typeof value === 'string') return FIELD_BYTES + Buffer.byteLength(value, 'utf8');
  return FIELD_BYTES + NUMBER_BYTES;
}

/** The bytes the import counts for a row besides its values: the names of its columns, as each record holds them. */
const namesBytes = (columns) => columns.reduce((sum, c) => sum + Buffer.byteLength(c, 'utf8'), 0);

const RECORD_FIELDS = pageConstant('RECORD_FIELDS');

/**
 * What the import counts for a row's record besides the row: the table's name twice, the
 * separator, the key as text and as a number of 8 bytes (`key` an integer id, or the row's
 * position from 0 where the table has no id), its position (a number), and the record's fields.
 */
const recordBytes = (name, key) => 2 * Buffer.byteLength(name, 'utf8') + 1 + String(key).length + 2 * NUMBER_BYTES + RECORD_FIELDS * FIELD_BYTES;

/** What the import counts for a table's metadata record: its name, its column names, its fields. */
const metaBytes = (name, columns) => Buffer.byteLength(name, 'utf8') + namesBytes(columns) + RECORD_FIELDS * FIELD_BYTES;

/** Rows of the table that makes up the bytes: each row has an id and two generated values. */
const PAD_ROWS = 512;

/**
 * A file that the bound takes whole, or just not: `rows` rows in all, of which PAD_ROWS in table
 * "padding", whose two generated columns (a text of "x" and a zero-filled blob) bring the value
 * bytes of the file to `bytes`. Generated values are computed as the file is read, so the file
 * stays small. Gives the file and the rows and value bytes the import counts in it.
 */
async function boundFile(rows, bytes) {
  const tables = tablesOf(rows - PAD_ROWS);
  // the padding's ids, fields, names and records (ids 1 to PAD_ROWS), and its metadata
  let counted = PAD_ROWS * (valueBytes(1) + 2 * FIELD_BYTES + namesBytes(['id', 's', 'b'])) + metaBytes('padding', ['id', 's', 'b']);
  for (let i = 1; i <= PAD_ROWS; i += 1) counted += recordBytes('padding', i);
  for (const { name, columns, count } of tables) {
    counted += count * namesBytes(columns) + metaBytes(name, columns);
    for (let i = 1; i <= count; i += 1) counted += rowValues(name, i).reduce((sum, v) => sum + valueBytes(v), 0) + recordBytes(name, i);
  }
  const each = Math.floor((bytes - counted) / (2 * PAD_ROWS));
  // What is left over (under 2 × PAD_ROWS bytes): one byte more in the last rows' texts, then blobs.
  const rest = bytes - counted - 2 * each * PAD_ROWS;
  const longer = { s: Math.min(rest, PAD_ROWS), b: rest - Math.min(rest, PAD_ROWS) };
  const SQL = await initSqlJs();
  const db = new SQL.Database();
  db.run('begin');
  tables.forEach(({ name, columns, count }, t) => {
    db.run(`create table ${name} (${TABLES[t].columns})`);
    const insert = db.prepare(`insert into ${name} values (${columns.map(() => '?').join(', ')})`);
    for (let i = 1; i <= count; i += 1) insert.run(rowValues(name, i));
    insert.free();
  });
  // Generated columns are computed on insert too: the rows go in first, the expressions after.
  db.run('create table padding (id integer primary key, s as (0), b as (0))');
  db.run(`with recursive n(i) as (select 1 union all select i + 1 from n where i < ${PAD_ROWS}) insert into padding (id) select i from n`);
  db.run('commit');
  db.run('pragma writable_schema = on');
  const text = `printf(''%.*c'', ${each} + (id > ${PAD_ROWS - longer.s}), ''x'')`;
  const blob = `zeroblob(${each} + (id > ${PAD_ROWS - longer.b}))`;
  db.run(`update sqlite_master set sql = 'CREATE TABLE padding (id integer primary key, s as (${text}), b as (${blob}))' where name = 'padding'`);
  const file = db.export();
  db.close();
  return { file, rows, bytes: counted + 2 * each * PAD_ROWS + rest, tables: tables.length + 1 };
}

/**
 * A file of one table of `rows` rows of small integers in as many columns as the bytes bound
 * takes: the widest rows the bound lets through, each value a record field of its own.
 */
async function wideFile(rows, bytes) {
  let width = 1;
  const columnsOf = (n) => Array.from({ length: n }, (_, c) => `c${c + 1}`);
  // the records' own bytes: keyed by position (the table has no id), 0 to rows - 1
  let records = 0;
  for (let i = 0; i < rows; i += 1) records += recordBytes('wide', i);
  const counted = (n) => rows * (valueBytes(1) * n + namesBytes(columnsOf(n))) + records + metaBytes('wide', columnsOf(n));
  while (counted(width + 1) <= bytes) width += 1;
  const columns = columnsOf(width);
  const SQL = await initSqlJs();
  const db = new SQL.Database();
  db.run('begin');
  db.run(`create table wide (${columns.map((c) => `${c} integer`).join(', ')})`);
  const insert = db.prepare(`insert into wide values (${columns.map(() => '?').join(', ')})`);
  for (let i = 1; i <= rows; i += 1) insert.run(columns.map((_, c) => (i * (c + 7)) % 1000));
  insert.free();
  db.run('commit');
  const file = db.export();
  db.close();
  return { file, rows, bytes: counted(width), tables: 1, width };
}

/**
 * A file the sqlite3 program writes: 2,000 rows of text and a full-text table whose content is
 * the view `view` over them (of `base`), which the engine reads and sorts whole.
 */
function ftsOverView(view) {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'qebo-fts-'));
  const file = path.join(folder, 'fts.db');
  execFileSync('sqlite3', ['-bail', file], {
    input: `create table base (id integer primary key, body text);
      with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) insert into base select x, 'hello ' || x from c;
      create view v as ${view};
      create virtual table f using fts4(body, content='v');`,
  });
  const bytes = readFileSync(file);
  rmSync(folder, { recursive: true, force: true });
  return { file: bytes, rows: 2000, bytes: 0, tables: 6 };
}

/**
 * A file of 2,000 rows whose generated column takes long to compute for each row (a recursive
 * count in the sqlite3 program would be refused as a subquery: the expression repeats a costly
 * function instead), so a read that makes progress goes for many seconds without a full batch.
 */
function slowColumnFile() {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'qebo-slow-'));
  const file = path.join(folder, 'slow.db');
  const costly = Array.from({ length: 12 }, () => 'length(hex(zeroblob(200000 + id)))').join(' + ');
  execFileSync('sqlite3', ['-bail', file], {
    input: `create table calc (id integer primary key, v as (0));
      with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) insert into calc (id) select x from c;
      pragma writable_schema = on;
      update sqlite_master set sql = 'CREATE TABLE calc (id integer primary key, v as (${costly}))' where name = 'calc';`,
  });
  const bytes = readFileSync(file);
  rmSync(folder, { recursive: true, force: true });
  return { file: bytes, rows: 2000, bytes: 0, tables: 1 };
}

/** The same read as the page's import: every user table, row by row, into plain records. */
async function readInNode(bytes) {
  const SQL = await initSqlJs();
  const t0 = performance.now();
  const db = new SQL.Database(bytes);
  let rows = 0;
  try {
    const list = db.prepare("select name from sqlite_master where type = 'table' and name not glob 'sqlite_*' order by name");
    const names = [];
    while (list.step()) names.push(String(list.get()[0]));
    list.free();
    const quote = (n) => `"${n.replace(/"/g, '""')}"`;
    const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
    const textOf = (b) => {
      try {
        return decoder.decode(b);
      } catch {
        return b;
      }
    };
    for (const name of names) {
      const all = db.prepare(`select * from ${quote(name)}`);
      const columns = all.getColumnNames();
      all.free();
      // as the page reads them: the columns by position under names of its own, each text as
      // its bytes, the text columns of a row told by a call back
      const own = columns.map((_, i) => `c${i}`);
      const texts = new Array(columns.length).fill(false);
      db.create_function('qebo_text_at', (i) => ((texts[i] = true), 1));
      db.create_function('qebo_over', () => null);
      const limit = 268435456;
      const value = (c, i) =>
        `CASE typeof(${c}) WHEN 'text' THEN CASE WHEN octet_length(${c}) > ${limit} THEN qebo_over() WHEN qebo_text_at(${i}) THEN CAST(${c} AS BLOB) END ` +
        `WHEN 'blob' THEN CASE WHEN octet_length(${c}) > ${limit} THEN qebo_over() ELSE ${c} END ELSE ${c} END`;
      const statement = db.prepare(`WITH qebo_rows(${own.join(', ')}) AS (SELECT * FROM ${quote(name)}) SELECT ${own.map(value).join(', ')} FROM qebo_rows`);
      const records = [];
      while (statement.step()) {
        const row = statement.get(null, { useBigInt: true });
        const record = {};
        for (let i = 0; i < columns.length; i += 1) {
          const v = row[i];
          record[columns[i]] = typeof v === 'bigint' ? (v >= -(2n ** 53n) && v <= 2n ** 53n ? Number(v) : v.toString()) : texts[i] ? textOf(v) : v;
        }
        texts.fill(false);
        records.push(record);
      }
      statement.free();
      rows += records.length;
    }
  } finally {
    db.close();
  }
  return { ms: performance.now() - t0, rows };
}

// ---- what runs in the page, in either engine (installed once per page as `window.qeboImportBench`)

function installPageBench() {
  /** Resolves once `done()` holds, looked at after every change of the document. */
  const when = (done) =>
    new Promise((resolve, reject) => {
      const check = () => {
        try {
          const value = done();
          if (value === undefined) return false;
          observer.disconnect();
          resolve(value);
        } catch (error) {
          observer.disconnect();
          reject(error);
        }
        return true;
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      check();
    });
  const toastWith = (text) => [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes(text));
  const failure = () => document.querySelector('.el-message--error')?.textContent.trim();
  const request = (r) =>
    new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
      r.onblocked = () => reject(new Error('blocked by an open connection'));
    });
  const BARE = 'qebo-bench-bare-puts';
  /**
   * The longest the page's timers waited past their time meanwhile: a timer of 20 ms set again
   * each time it runs, from `start()` until `stop()`. What a floor clock or a tap would wait.
   */
  const gapWatch = () => {
    let last = performance.now();
    const longest = { before: 0, reading: 0, writing: 0, after: 0 };
    let shown = false;
    let timer = null;
    // What the screen says of the import at the time: its read, its write, or after it (the
    // tables listed and the first table's grid laid out).
    const phase = () => {
      const text = document.querySelector('.local-db-progress span')?.textContent.trim() ?? '';
      if (text.startsWith('正在读取')) return ((shown = true), 'reading');
      if (text.startsWith('正在写入')) return ((shown = true), 'writing');
      return shown ? 'after' : 'before';
    };
    window.qeboImportBench.waits = [];
    const tick = () => {
      const at = performance.now();
      const wait = at - last - 20;
      const now = phase();
      if (wait > 150) window.qeboImportBench.waits.push(`${wait.toFixed(0)} ms ${now}`);
      longest[now] = Math.max(longest[now], wait);
      last = at;
      timer = setTimeout(tick, 20);
    };
    timer = setTimeout(tick, 20);
    return () => {
      clearTimeout(timer);
      const now = phase();
      longest[now] = Math.max(longest[now], performance.now() - last - 20);
      return longest;
    };
  };
  window.qeboImportBench = {
    /**
     * Starts watching: from the file input's change to the tables listed after a new success
     * toast. The input is emptied first, so that choosing the same file again changes it.
     */
    watchImport(tables) {
      let chosenAt = null;
      const input = document.querySelector('.local-db-upload input[type=file]');
      input.value = '';
      input.addEventListener('change', () => (chosenAt = performance.now()), { capture: true, once: true });
      const earlier = new Set(document.querySelectorAll('.el-message'));
      const fresh = (text) => [...document.querySelectorAll('.el-message')].some((m) => !earlier.has(m) && m.textContent.includes(text));
      const stopWatch = gapWatch();
      // What the screen said of the import's progress, each new text once.
      const said = [];
      const progress = new MutationObserver(() => {
        const text = document.querySelector('.local-db-progress span')?.textContent.trim();
        if (text && said.at(-1) !== text) said.push(text);
      });
      progress.observe(document.body, { childList: true, subtree: true, characterData: true });
      this.imported = when(() => {
        const error = failure();
        if (error) throw new Error(`the import failed: ${error}`);
        if (chosenAt === null || !fresh(`已导入 ${tables} 张表`) || document.querySelectorAll('.local-table-item').length < tables) return undefined;
        progress.disconnect();
        return {
          ms: performance.now() - chosenAt,
          gapMs: stopWatch(),
          waits: window.qeboImportBench.waits.slice(-12),
          progress: said.length,
          lastProgress: said.at(-1) ?? '',
          listed: [...document.querySelectorAll('.local-table-item strong')].map((el) => el.textContent.trim()),
        };
      });
    },
    /** Starts watching: from the file input's change to the error toast that refuses the file. */
    watchRefusal() {
      let chosenAt = null;
      const input = document.querySelector('.local-db-upload input[type=file]');
      input.value = '';
      input.addEventListener('change', () => (chosenAt = performance.now()), { capture: true, once: true });
      const earlier = new Set(document.querySelectorAll('.el-message--error'));
      const stopWatch = gapWatch();
      // A second choice's refusal (one read at a time) is not the file's own.
      const busy = (m) => m.textContent.includes('请等它导入完成后再选择文件');
      // Its toast is gone long before the file's own refusal: noted while it shows.
      let second = null;
      this.refused = when(() => {
        second ??= [...document.querySelectorAll('.el-message--error')].find((m) => !earlier.has(m) && busy(m))?.textContent.trim() ?? null;
        const shown = [...document.querySelectorAll('.el-message--error')].find((m) => !earlier.has(m) && !busy(m));
        if (chosenAt === null || !shown) return undefined;
        return { ms: performance.now() - chosenAt, text: shown.textContent.trim(), gapMs: stopWatch(), secondRefused: second };
      });
    },
    /** A click on the table's entry until its first 100 rows are on the screen. */
    async firstPage(name) {
      const item = [...document.querySelectorAll('.local-table-item')].find((el) => el.querySelector('strong').textContent.trim() === name);
      const t0 = performance.now();
      item.click();
      // the preview shows the first table imported until then: its title names the table shown
      const preview = '.local-db-panel--preview';
      return when(() =>
        toastWith(`已读取 ${name}`) &&
        document.querySelector(`${preview} .local-db-panel__title strong`)?.textContent.trim() === name &&
        document.querySelectorAll(`${preview} .el-table__body-wrapper tbody tr`).length >= 100
          ? performance.now() - t0
          : undefined,
      );
    },
    /** The first page and a page deep in the table, read through the local database the screen uses. */
    async reads(name, offset) {
      const db = window.qeboLocalDbProbe.createLocalDb();
      await db.listLocalTables(); // opening the database is not part of the reads
      const timed = async (options) => {
        const t0 = performance.now();
        const result = await db.getLocalTable(name, options);
        return { ms: performance.now() - t0, rows: result.rows.length };
      };
      return { first: await timed({ offset: 0, limit: 100 }), deep: await timed({ offset, limit: 100 }) };
    },
    /**
     * The records an import of the file stores (row id, table, key, row as sql.js gives it),
     * made here from the file's own row values: tables by name, rows by id, as the import writes
     * them.
     */
    records(tables, valuesSource) {
      const values = (0, eval)(`(${valuesSource})`);
      const time = Date.now();
      const out = [];
      for (const { name, columns, count } of [...tables].sort((a, b) => (a.name < b.name ? -1 : 1))) {
        for (let i = 1; i <= count; i += 1) {
          const v = values(name, i);
          const row = {};
          columns.forEach((column, c) => (row[column] = v[c]));
          out.push({ id: `${name}\u0000${i}`, tableName: name, rowKey: i, position: i - 1, row, updatedAt: time });
        }
      }
      return out;
    },
    /** Whether the import stored the records made here (a sample of each table, every field), compared by their text. */
    async storedAsMade(tables, valuesSource) {
      const records = this.records(tables, valuesSource).filter((r) => r.rowKey <= 20 || r.rowKey % 997 === 0);
      const ours = await request(indexedDB.open(window.qeboLocalDbProbe.DB_NAME));
      const store = ours.transaction(window.qeboLocalDbProbe.STORE_ROWS, 'readonly').objectStore(window.qeboLocalDbProbe.STORE_ROWS);
      const text = (r) => JSON.stringify(r, (k, v) => (v instanceof Uint8Array ? [...v] : k === 'updatedAt' || k === 'position' ? undefined : v));
      const stored = await Promise.all(records.map((r) => request(store.get(r.id))));
      ours.close();
      return records.every((r, k) => stored[k] !== undefined && text(stored[k]) === text(r));
    },
    /**
     * The engine's own cost of the import's writes: the same records put into a fresh store of
     * the same shape (key path `id`, index "tableName") in one transaction, in the same order.
     */
    async barePuts(tables, valuesSource) {
      const records = this.records(tables, valuesSource);
      await request(indexedDB.deleteDatabase(BARE));
      const open = indexedDB.open(BARE, 1);
      open.onupgradeneeded = () => {
        const rows = open.result.createObjectStore('rows', { keyPath: 'id' });
        rows.createIndex('tableName', 'tableName', { unique: false });
        rows.createIndex('tablePosition', ['tableName', 'position'], { unique: false });
      };
      const bare = await request(open);
      const t0 = performance.now();
      await new Promise((resolve, reject) => {
        const tx = bare.transaction('rows', 'readwrite');
        const store = tx.objectStore('rows');
        for (const record of records) store.put(record);
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error);
      });
      const ms = performance.now() - t0;
      bare.close();
      await request(indexedDB.deleteDatabase(BARE));
      return { ms, rows: records.length };
    },
  };
}

/** The local-database screen on a fresh profile, once it has listed its tables, with the bench's page functions. */
async function openDataPage(engine) {
  backend.api.state.sessions = { [SESSION_TOKEN]: { account: 'demo', stadiumId: '101' } };
  const page = await engine.open('/data');
  // The screen has read its list once its buttons stop loading (its toast may be gone by then).
  const listedAtStart = () => !!document.querySelector('.local-db-page') && !document.querySelector('.local-db-toolbar .el-button.is-loading, .el-message--error');
  for (let i = 0; !(await page.eval(listedAtStart)); i++) {
    if (i > 600) {
      // what the page waits on: the engine's IndexedDB (another database opened within 5 s?), the origin's locks
      const seen = await page.eval(async () => {
        const within = (promise) => Promise.race([promise, new Promise((r) => setTimeout(() => r('no answer in 5 s'), 5000))]);
        const opened = await within(
          new Promise((resolve) => {
            const r = indexedDB.open('qebo-bench-probe');
            r.onsuccess = () => (r.result.close(), resolve('opens'));
            r.onerror = () => resolve(`fails: ${r.error}`);
          }),
        );
        const locks = navigator.locks ? await within(navigator.locks.query().then((q) => `held ${q.held.map((l) => l.name)}, pending ${q.pending.map((l) => l.name)}`)) : 'none';
        return (
          `${location.href}; still loading: ${[...document.querySelectorAll('.local-db-toolbar .el-button.is-loading')].map((b) => b.textContent.trim()).join(', ') || 'nothing'}; ` +
          `errors: ${[...document.querySelectorAll('.el-message--error')].map((m) => m.textContent.trim()).join(', ') || 'none'}; another database ${opened}; locks: ${locks}`
        );
      });
      await page.close();
      throw new Error(`${engine.name}: the local-database screen did not list its tables (${seen})`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.eval((source) => {
    const script = document.createElement('script');
    script.textContent = source;
    document.head.appendChild(script);
  }, probe);
  await page.eval(installPageBench);
  return page;
}

/** `openDataPage`, once more on another fresh profile when the screen never lists its tables (said on the output). */
function freshDataPage(engine) {
  return openDataPage(engine).catch((error) => {
    console.log(`${error.message}; once more on a fresh profile`);
    return openDataPage(engine);
  });
}

/**
 * The bare puts of a file of `rows` rows on a profile of their own (first, so that no earlier
 * write of the run is still being settled by the engine meanwhile); then on a fresh profile one
 * import of `file`, the reads after it, and the same file imported again.
 */
async function oneRun(engine, file, rows, largest) {
  const tables = tablesOf(rows);
  const values = rowValues.toString();
  const barePage = await freshDataPage(engine);
  let bare;
  try {
    bare = await barePage.eval((t, v) => window.qeboImportBench.barePuts(t, v), tables, values);
  } finally {
    await barePage.close();
  }
  const page = await freshDataPage(engine);
  try {
    const importOnce = async () => {
      await page.eval((n) => window.qeboImportBench.watchImport(n), TABLES.length);
      await page.choose(file);
      return page.eval(() => window.qeboImportBench.imported);
    };
    // The first import's time includes the engine's load: it happens at the page's first import.
    const peaks = page.peaks();
    const imported = await importOnce();
    const peak = await peaks.stop();
    if (!(await page.eval((t, v) => window.qeboImportBench.storedAsMade(t, v), tables, values))) {
      throw new Error(`${engine.name}: the records of the bare puts are not the ones the import stored`);
    }
    const firstPageMs = await page.eval((name) => window.qeboImportBench.firstPage(name), largest.name);
    const reads = await page.eval((name, offset) => window.qeboImportBench.reads(name, offset), largest.name, largest.rows - 100);
    // The same file again: every stored row of its tables is cleared before the new ones are put.
    const again = await importOnce();
    return { importMs: imported.ms, gapMs: imported.gapMs, waits: imported.waits, againMs: again.ms, listed: imported.listed, peak, firstPageMs, firstReadMs: reads.first.ms, deepMs: reads.deep.ms, deepRows: reads.deep.rows, bare };
  } finally {
    await page.close();
  }
}

/**
 * One import of `file` on a fresh profile: the time until listed (or refused), the longest wait
 * of the page's timers and the peak memory meanwhile. With `twice`, the file is chosen again 3 s
 * into the read (one read at a time: the second choice is refused).
 */
async function boundRun(engine, file, tables, refused, twice = false) {
  const page = await freshDataPage(engine);
  try {
    await page.eval((n, r) => (r ? window.qeboImportBench.watchRefusal() : window.qeboImportBench.watchImport(n)), tables, refused);
    const peaks = page.peaks();
    await page.choose(file);
    if (twice) {
      // The screen is left and opened again 3 s into the read (the router follows the history),
      // and the file chosen there once more: the new screen is not busy, the page is.
      await new Promise((r) => setTimeout(r, 3000));
      await page.eval(async () => {
        const go = (to) => (history.pushState({ ...history.state, current: to }, '', to), dispatchEvent(new PopStateEvent('popstate', { state: history.state })));
        go('/overview');
        await new Promise((r) => setTimeout(r, 1000));
        go('/data');
        for (let i = 0; i < 100 && !document.querySelector('.local-db-upload input[type=file]'); i += 1) await new Promise((r) => setTimeout(r, 100));
      });
      await page.choose(file);
    }
    const outcome = await page.eval((r) => (r ? window.qeboImportBench.refused : window.qeboImportBench.imported), refused);
    return { ...outcome, peak: await peaks.stop() };
  } finally {
    await page.close();
  }
}

/** The import at its bound, and one row and one byte over it, in each engine. */
async function measureAtBound() {
  const bound = importBounds();
  // Files of the same shape under the bound, accepted: where a lower bound would put the peak.
  const scales = String(process.env.BENCH_BOUND_SCALES || '').split(',').filter(Boolean).map(Number);
  const under = [];
  for (const scale of scales) {
    under.push({ name: `${scale} of it`, ...(await boundFile(Math.round(bound.rows * scale), Math.round(bound.bytes * scale))), refused: false });
  }
  const cases = [
    { name: 'at the bound', ...(await boundFile(bound.rows, bound.bytes)), refused: false },
    { name: 'widest rows', ...(await wideFile(bound.rows, bound.bytes)), refused: false },
    ...under,
    { name: 'one row over', ...(await boundFile(bound.rows + 1, bound.bytes - 1024)), refused: true },
    { name: 'one byte over', ...(await boundFile(bound.rows, bound.bytes + 1)), refused: true },
    // Full-text tables whose content is a view, read and sorted whole by the engine: refused by
    // the count of rows, by the engine's memory bound, or at the read's time bound.
    { name: 'fts over 4M', ...ftsOverView('select a.id * 10000 + b.id as rowid, a.body || b.body as body from base a, base b'), refused: true },
    { name: 'fts endless', ...ftsOverView("with recursive c(x) as (select 1 union all select x + 1 from c) select x as rowid, 'a' as body from c"), refused: true },
    {
      name: 'fts endless cpu',
      ...ftsOverView('select id as rowid, body from base where (with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c) > 0'),
      refused: true,
    },
    // The same file chosen again while it is read: one read at a time, the second refused.
    { name: 'fts endless twice', ...ftsOverView("with recursive c(x) as (select 1 union all select x + 1 from c) select x as rowid, 'a' as body from c"), refused: true, twice: true },
    // 2,000 rows of a generated column that takes long to compute: read to its end, its progress told.
    { name: 'slow column', ...slowColumnFile(), refused: false },
  ];
  console.log(`bound: ${bound.rows.toLocaleString('en')} rows, ${mb(bound.bytes)} MB of values (all tables together)`);
  const lines = [];
  // BENCH_BOUND_CASES (names joined by commas) measures only those.
  const only = String(process.env.BENCH_BOUND_CASES || '').split(',').filter(Boolean);
  for (const c of cases.filter((c) => only.length === 0 || only.includes(c.name))) {
    const file = path.join(dir, `bound-${c.name.replace(/ /g, '-')}.db`);
    writeFileSync(file, c.file);
    console.log(`file ${c.name}: ${c.rows.toLocaleString('en')} rows${c.width ? ` of ${c.width} columns` : ''}, ${c.bytes.toLocaleString('en')} bytes of values (${mb(c.bytes)} MB), ${mb(c.file.length)} MB on disk`);
    for (let run = 1; run <= RUNS; run += 1) {
      for (const engine of run % 2 ? engines : [...engines].reverse()) {
        const r = await boundRun(engine, file, c.tables, c.refused, c.twice);
        if (r.waits?.length) console.log(`  the page's timers waited over 150 ms: ${r.waits.join('; ')}`);
        const what = c.refused
          ? `refused after ${seconds(r.ms)} ("${r.text}")${c.twice ? `; the second choice ${r.secondRefused ? `refused ("${r.secondRefused}")` : 'NOT refused'}` : ''}`
          : `tables listed after ${seconds(r.ms)}, ${r.progress} progress texts shown, the last "${r.lastProgress}"`;
        const line =
          `${c.name}, run ${run}, ${engine.name}: ${what}; longest wait of the page's timers ${waitsText(r.gapMs)}; ` +
          `peak RSS of the page's process ${mb(r.peak.rss)} MB${r.peak.heap ? `, peak JS heap ${mb(r.peak.heap)} MB` : ''}`;
        console.log(`${line}; load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
        lines.push({ c, engine, r });
      }
    }
  }
  console.log('\nat the bound (largest peak of the runs):');
  for (const c of cases.filter((c) => only.length === 0 || only.includes(c.name))) {
    for (const engine of engines) {
      const rs = lines.filter((l) => l.c === c && l.engine === engine).map((l) => l.r);
      console.log(
        `  ${c.name.padEnd(14)} ${engine.name.padEnd(17)} ${c.rows.toLocaleString('en').padStart(9)} rows  ${mb(c.bytes).padStart(7)} MB of values  ` +
          `${c.refused ? 'refused' : 'imported'} in ${seconds(median(rs.map((r) => r.ms)))} (median)  longest timer wait ${rs.map((r) => waitsText(r.gapMs)).join(' / ')}  ` +
          `peak RSS ${mb(Math.max(...rs.map((r) => r.peak.rss)))} MB`,
      );
    }
  }
}

// ---- the run

const backend = await startBackend({ port: PORT });
const probe = await localDbProbeScript();
const engines = [];
const dir = mkdtempSync(path.join(os.tmpdir(), 'qebo-sqlite-bench-'));
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
/** The longest waits of the page's timers in each phase of an import. */
const waitsText = (w) => ['before', 'reading', 'writing', 'after'].filter((p) => w[p] > 0).map((p) => `${p} ${w[p].toFixed(0)} ms`).join(', ');
const perSecond = (rows, ms) => `${Math.round(rows / (ms / 1000)).toLocaleString('en')}/s`;
const table = [];
try {
  for (const name of ENGINES) {
    const open = { webkit: () => webkitEngine(BUILD, { scriptMs: 3_600_000, peaks: true }), chromium: () => chromiumEngine(DIST, { peaks: true }) }[name];
    engines.push(await open());
  }
  const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');
  console.log(`machine: ${os.cpus().length} cores, load average ${load()}; engines ${engines.map((e) => e.name).join(', ')}; ${RUNS} runs each`);
  if (AT_BOUND) await measureAtBound();
  for (const rows of SIZES) {
    const t0 = performance.now();
    const bytes = await makeFile(rows);
    const file = path.join(dir, `venue-${rows}.db`);
    writeFileSync(file, bytes);
    const largest = { name: TABLES[0].name, rows: Math.round(rows * TABLES[0].share) };
    console.log(`file: ${rows} rows in ${TABLES.length} tables, ${mb(bytes.length)} MB, made in ${(performance.now() - t0).toFixed(0)} ms`);
    const results = new Map(engines.map((e) => [e, []]));
    const nodeMs = [];
    for (let run = 1; run <= RUNS; run += 1) {
      const node = await readInNode(readFileSync(file));
      nodeMs.push(node.ms);
      // the engines by turns, so that a change of the machine's load falls on both
      for (const engine of run % 2 ? engines : [...engines].reverse()) {
        const r = await oneRun(engine, file, rows, largest);
        results.get(engine).push(r);
        if (r.waits?.length) console.log(`  the page's timers waited over 150 ms: ${r.waits.join('; ')}`);
        console.log(
          `${rows} rows, run ${run}, ${engine.name}: tables listed after ${r.importMs.toFixed(0)} ms (longest wait of the page's timers ${waitsText(r.gapMs)}), imported again over them in ${r.againMs.toFixed(0)} ms; bare puts of the ${r.bare.rows} stored records ${r.bare.ms.toFixed(0)} ms; ` +
            `peak RSS of the page's process ${mb(r.peak.rss)} MB${r.peak.heap ? `, peak JS heap ${mb(r.peak.heap)} MB` : ''}; ` +
            `first 100 rows of ${largest.name} shown in ${r.firstPageMs.toFixed(0)} ms (read in ${r.firstReadMs.toFixed(0)} ms); ` +
            `100 rows at offset ${largest.rows - 100} read in ${r.deepMs.toFixed(0)} ms (${r.deepRows} rows); listed ${r.listed.join(', ')}; load ${load()}`,
        );
      }
      console.log(`${rows} rows, run ${run}: sql.js alone in node read ${node.rows} rows in ${node.ms.toFixed(0)} ms`);
    }
    for (const engine of engines) {
      const rs = results.get(engine);
      const med = (pick) => median(rs.map(pick));
      const importMs = med((r) => r.importMs);
      const bareMs = med((r) => r.bare.ms);
      table.push({
        rows,
        engine: engine.name,
        importMs,
        bareMs,
        againMs: med((r) => r.againMs),
        cells: [
          rows.toLocaleString('en'),
          engine.name,
          seconds(importMs),
          perSecond(rows, importMs),
          seconds(bareMs),
          perSecond(rows, bareMs),
          `${((100 * bareMs) / importMs).toFixed(0)} %`,
          seconds(med((r) => r.againMs)),
          seconds(median(nodeMs)),
          `${mb(Math.max(...rs.map((r) => r.peak.rss)))} MB`,
          `${med((r) => r.firstPageMs).toFixed(0)} ms`,
          `${med((r) => r.deepMs).toFixed(0)} ms`,
        ],
      });
    }
  }
  if (table.length > 0) {
    const header = ['rows', 'engine', 'import', 'rows/s', 'bare puts', 'puts/s', 'puts of import', 'again', 'node read', 'peak RSS', '1st page shown', 'deep read'];
    const widths = header.map((h, i) => Math.max(h.length, ...table.map((t) => t.cells[i].length)));
    console.log(
      `\nmedians of ${RUNS} runs (import: file chosen until its tables are listed, on a fresh profile; bare puts: the same records, same store shape, ` +
        `one transaction; again: the same file imported over its stored tables; node read: sql.js alone)`,
    );
    for (const cells of [header, ...table.map((t) => t.cells)]) console.log(cells.map((c, i) => c.padEnd(widths[i])).join('  '));
    const largestSize = Math.max(...SIZES);
    const at = (name) => table.find((t) => t.rows === largestSize && t.engine === name);
    const [w, c] = [at('program (WebKit)'), at('Chromium')];
    if (w && c) {
      const share = (t) => `${((100 * t.bareMs) / t.importMs).toFixed(0)} %`;
      console.log(
        `${largestSize} rows, WebKit / Chromium: import ${(w.importMs / c.importMs).toFixed(2)}x, bare puts ${(w.bareMs / c.bareMs).toFixed(2)}x, ` +
          `import again ${(w.againMs / c.againMs).toFixed(2)}x; the bare puts take ${share(w)} of the import's time in WebKit, ${share(c)} in Chromium`,
      );
    }
  }
} finally {
  for (const engine of engines) await engine.close().catch(() => {});
  await backend.close();
  rmSync(dir, { recursive: true, force: true });
}
