// Benchmark of the SQLite import on the local-database screen: makes a file of 200,000 rows in
// five tables with sql.js, picks it on "/data" of the built page in chromium through the page's
// file chooser, and reports the time until the imported tables are listed, the peak JS heap and
// renderer memory meanwhile, and beside it the same read done by sql.js alone in node in the
// same run; then the time to show the first 100 rows of the largest table on the screen, and to
// read the first page and a page of 100 rows deep in it through the local database.
//
//   QEBO_OUT_DIR=/tmp/x-dist VITE_API_BASE_URL=http://127.0.0.1:8805/api \
//     VITE_SOCKET_URL=ws://127.0.0.1:8805/socket npx vite build
//   QEBO_DIST=/tmp/x-dist QEBO_BACKEND_PORT=8805 node bench/sqlite-import.mjs [rows] [runs]
import initSqlJs from 'sql.js';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/backend/server.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';
import { localDbProbeScript } from '../tests/e2e/sync-probe.mjs';
import { launchMarked, mb, median, samplePeaks } from './lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const DIST = process.env.QEBO_DIST || path.resolve(here, '../dist');
const ROWS = Number(process.argv[2] || 200_000);
const RUNS = Number(process.argv[3] || 3);
const TOKEN = 'tok-bench';

/** Five tables sharing the rows: the largest holds 40 %. */
const TABLES = [
  { name: 'orders', share: 0.4, columns: 'id integer primary key, member_id integer, amount_fen integer, status text, created_at text, note text' },
  { name: 'order_items', share: 0.25, columns: 'id integer primary key, order_id integer, goods text, qty integer, price real' },
  { name: 'members', share: 0.15, columns: 'id integer primary key, name text, phone text, level text, balance_fen integer, card blob' },
  { name: 'visits', share: 0.12, columns: 'id integer primary key, member_id integer, table_no text, started_at text, minutes integer' },
  { name: 'stock_moves', share: 0.08, columns: 'id integer primary key, goods text, delta integer, reason text, at text' },
];

function makeFile(total) {
  return initSqlJs().then((SQL) => {
    const db = new SQL.Database();
    db.run('begin');
    let made = 0;
    TABLES.forEach((table, t) => {
      const count = t === TABLES.length - 1 ? total - made : Math.round(total * table.share);
      made += count;
      db.run(`create table ${table.name} (${table.columns})`);
      const width = table.columns.split(',').length;
      const insert = db.prepare(`insert into ${table.name} values (${Array(width).fill('?').join(', ')})`);
      for (let i = 1; i <= count; i += 1) {
        const values = {
          orders: [i, i % 5000, (i * 37) % 90000, i % 3 ? 'done' : 'open', `2026-07-${String((i % 28) + 1).padStart(2, '0')} 10:00:00`, i % 4 ? null : `备注 ${i}`],
          order_items: [i, Math.ceil(i / 3), `商品${i % 200}`, (i % 4) + 1, ((i % 50) + 1) * 1.5],
          members: [i, `会员${i}`, `138${String(i).padStart(8, '0')}`, ['Normal', 'VIP', 'Trial'][i % 3], i * 10, new Uint8Array([i & 255, (i >> 8) & 255, 7, 9])],
          visits: [i, i % 5000, `${(i % 40) + 1}号台`, '2026-07-01 12:00:00', (i % 180) + 30],
          stock_moves: [i, `商品${i % 200}`, (i % 7) - 3, '盘点', '2026-07-01 08:00:00'],
        }[table.name];
        insert.run(values);
      }
      insert.free();
    });
    db.run('commit');
    const bytes = db.export();
    db.close();
    return bytes;
  });
}

/** The same read as the page's import: every user table, row by row, into plain records. */
async function readInNode(bytes) {
  const SQL = await initSqlJs();
  const t0 = performance.now();
  const db = new SQL.Database(bytes);
  let rows = 0;
  try {
    const list = db.prepare("select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name");
    const names = [];
    while (list.step()) names.push(String(list.get()[0]));
    list.free();
    for (const name of names) {
      const statement = db.prepare(`select * from "${name.replace(/"/g, '""')}"`);
      const columns = statement.getColumnNames();
      const records = [];
      while (statement.step()) {
        const values = statement.get(null, { useBigInt: true });
        const record = {};
        for (let i = 0; i < columns.length; i += 1) {
          const v = values[i];
          record[columns[i]] = typeof v === 'bigint' ? (v >= -(2n ** 53n) && v <= 2n ** 53n ? Number(v) : v.toString()) : v;
        }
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

const backend = await startBackend({ port: PORT });
const stat = await startStatic(DIST);
const { browser, mark } = await launchMarked();
const probe = await localDbProbeScript();

async function signedInDataPage() {
  backend.api.state.sessions = { [TOKEN]: { account: 'demo', stadiumId: '101' } };
  const context = await browser.newContext({ serviceWorkers: 'block', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript((token) => {
    localStorage.setItem('access_token', token);
    localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: 'bench', role: 'admin', permissions: [] }));
    localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, root: 1 }, permissions: [], stadium: { id: 101 } }));
    localStorage.setItem('stadium_id', '101');
  }, TOKEN);
  await page.goto(stat.url + '/data');
  await page.locator('.local-db-page').waitFor();
  await page.locator('.el-message', { hasText: '已读取本地库表列表' }).waitFor();
  return { context, page };
}

const toast = (page, text) => page.locator('.el-message', { hasText: text }).first().waitFor({ timeout: 600_000 });

async function oneRun(file, largest) {
  const { context, page } = await signedInDataPage();
  // The time includes the engine's load: it happens at the page's first import.
  const peaks = await samplePeaks(page, mark);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('.local-db-upload .el-button').click()]);
  const t0 = performance.now();
  await chooser.setFiles(file);
  await toast(page, `已导入 ${TABLES.length} 张表`);
  await page.locator('.local-table-item').nth(TABLES.length - 1).waitFor();
  const importMs = performance.now() - t0;
  const peak = await peaks.stop();
  const listed = await page.locator('.local-table-item strong').allInnerTexts();

  // First 100 rows of the largest table, as the screen shows them.
  const t1 = performance.now();
  await page.locator('.local-table-item', { hasText: largest.name }).first().click();
  await toast(page, `已读取 ${largest.name}`);
  await page.locator('.local-db-panel--preview .el-table__body-wrapper tbody tr').nth(99).waitFor();
  const firstPageMs = performance.now() - t1;

  // A page deep in it, read through the local database the screen uses.
  await page.addScriptTag({ content: probe });
  const reads = await page.evaluate(
    async ({ name, offset }) => {
      const db = window.qeboLocalDbProbe.createLocalDb();
      await db.listLocalTables(); // opening the database is not part of the reads
      const timed = async (options) => {
        const t0 = performance.now();
        const result = await db.getLocalTable(name, options);
        return { ms: performance.now() - t0, rows: result.rows.length };
      };
      return { first: await timed({ offset: 0, limit: 100 }), deep: await timed({ offset, limit: 100 }) };
    },
    { name: largest.name, offset: largest.rows - 100 },
  );
  await context.close();
  return { importMs, peak, listed, firstPageMs, firstReadMs: reads.first.ms, deepMs: reads.deep.ms, deepRows: reads.deep.rows };
}

try {
  const t0 = performance.now();
  const bytes = await makeFile(ROWS);
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'qebo-sqlite-bench-')), 'venue.db');
  writeFileSync(file, bytes);
  const largest = { name: TABLES[0].name, rows: Math.round(ROWS * TABLES[0].share) };
  console.log(`file: ${ROWS} rows in ${TABLES.length} tables, ${mb(bytes.length)} MB, made in ${(performance.now() - t0).toFixed(0)} ms`);
  const results = [];
  for (let run = 1; run <= RUNS; run += 1) {
    const node = await readInNode(readFileSync(file));
    const r = await oneRun(file, largest);
    results.push({ ...r, nodeMs: node.ms });
    console.log(
      `run ${run}: tables listed after ${r.importMs.toFixed(0)} ms (sql.js alone in node: read ${node.rows} rows in ${node.ms.toFixed(0)} ms); ` +
        `peak JS heap ${mb(r.peak.heap)} MB, peak renderer RSS ${mb(r.peak.rss)} MB; ` +
        `first 100 rows of ${largest.name} shown in ${r.firstPageMs.toFixed(0)} ms (read in ${r.firstReadMs.toFixed(0)} ms); ` +
        `100 rows at offset ${largest.rows - 100} read in ${r.deepMs.toFixed(0)} ms (${r.deepRows} rows); listed ${r.listed.join(', ')}`,
    );
  }
  console.log(
    `median of ${RUNS}: import ${median(results.map((r) => r.importMs)).toFixed(0)} ms, node read ${median(results.map((r) => r.nodeMs)).toFixed(0)} ms, ` +
      `peak JS heap ${mb(Math.max(...results.map((r) => r.peak.heap)))} MB, peak renderer RSS ${mb(Math.max(...results.map((r) => r.peak.rss)))} MB, ` +
      `first page shown ${median(results.map((r) => r.firstPageMs)).toFixed(0)} ms (read ${median(results.map((r) => r.firstReadMs)).toFixed(0)} ms), deep page read ${median(results.map((r) => r.deepMs)).toFixed(0)} ms`,
  );
} finally {
  await browser.close();
  await stat.close();
  await backend.close();
}
