// Benchmark of the local-database screen's row editor with a long value: imports a file whose
// row holds a text of 1 MiB (and a short one beside it) on "/data", opens the table, and times
// in the page from the click on "编辑" until the dialog shows the row's fields and the page has
// painted a frame after it, then from the click on "编辑全文" until the text is whole in its
// field, then the row of short values. Chromium on the built page (dist/) and, with BENCH_ENGINES including "webkit", the
// program's test executable (the real window, under scripts/with-display.sh). Run by hand only.
//
//   node bench/row-editor.mjs [runs]                         (chromium)
//   BENCH_ENGINES=webkit,chromium QEBO_BUILD_DIR=build scripts/with-display.sh node bench/row-editor.mjs 5
// The page in dist/ and the one embedded in the build must be built for QEBO_BACKEND_PORT
// (default 8787).
import initSqlJs from 'sql.js';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/backend/server.mjs';
import { median } from './lib/chromium.mjs';
import { chromiumEngine, webkitEngine } from './lib/local-db-engines.mjs';
import { SESSION_TOKEN } from './lib/venue.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const DIST = process.env.QEBO_DIST || path.resolve(here, '../dist');
const BUILD = process.env.QEBO_BUILD_DIR || path.resolve(here, '../build');
const RUNS = Number(process.argv[2] || 5);
const ENGINES = String(process.env.BENCH_ENGINES || 'chromium').split(',');
const MIB = 1024 * 1024;

async function makeFile() {
  const SQL = await initSqlJs();
  const db = new SQL.Database();
  db.run('create table notes (id integer primary key, title text, body text)');
  db.run('insert into notes values (1, ?, ?)', ['long', '会员备注'.repeat(MIB / 4)]);
  db.run("insert into notes values (2, 'short', 'a few words')");
  const bytes = db.export();
  db.close();
  return bytes;
}

/**
 * In the page: a click on the row's "编辑" until the dialog shows its fields (the long text's
 * field, or a field holding the whole value) and a frame is painted after.
 */
function timeEditor(row, length) {
  return new Promise((resolve, reject) => {
    const buttons = [...document.querySelectorAll('.local-db-panel--preview .el-table__fixed-right .el-button, .local-db-panel--preview .el-table__body-wrapper .el-button')].filter(
      (b) => b.textContent.trim() === '编辑',
    );
    const button = buttons[row];
    if (!button) return reject(new Error(`no edit button for row ${row} (${buttons.length} found)`));
    const t0 = performance.now();
    button.click();
    const shown = () => {
      const dialog = [...document.querySelectorAll('.el-dialog')].find((d) => d.textContent.includes('编辑本地数据') && d.offsetParent !== null);
      if (!dialog) return false;
      return dialog.querySelector('.row-editor__long') !== null || [...dialog.querySelectorAll('input, textarea')].some((field) => field.value.length === length);
    };
    const poll = () => {
      if (!shown()) return void requestAnimationFrame(poll);
      // The frame after the one in which the fields were there: laid out and painted.
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
    };
    poll();
    setTimeout(() => reject(new Error('the row editor did not show the row in 30 s')), 30_000);
  });
}

/** In the page: a click on "编辑全文" until the text area holds the whole value and a frame is painted after. */
function timeExpand(length) {
  return new Promise((resolve, reject) => {
    const dialog = [...document.querySelectorAll('.el-dialog')].find((d) => d.textContent.includes('编辑本地数据') && d.offsetParent !== null);
    const button = [...(dialog?.querySelectorAll('.el-button') ?? [])].find((b) => b.textContent.trim() === '编辑全文');
    if (!button) return resolve(null); // an editor that shows the whole text at once
    const t0 = performance.now();
    button.click();
    const poll = () => {
      if (![...dialog.querySelectorAll('textarea')].some((field) => field.value.length === length)) return void requestAnimationFrame(poll);
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
    };
    poll();
    setTimeout(() => reject(new Error('the text did not show whole in 30 s')), 30_000);
  });
}

function closeEditor() {
  const dialog = [...document.querySelectorAll('.el-dialog')].find((d) => d.textContent.includes('编辑本地数据') && d.offsetParent !== null);
  [...(dialog?.querySelectorAll('.el-button') ?? [])].find((b) => b.textContent.trim() === '取消')?.click();
  return new Promise((resolve) => setTimeout(resolve, 600));
}

const until = async (page, fn, what) => {
  for (let i = 0; i < 600; i += 1) {
    if (await page.eval(fn)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not happen in 60 s`);
};

const backend = await startBackend({ port: PORT });
backend.api.state.sessions = { [SESSION_TOKEN]: { account: 'demo', stadiumId: '101' } };
const dir = mkdtempSync(path.join(os.tmpdir(), 'qebo-row-editor-'));
const file = path.join(dir, 'notes.db');
writeFileSync(file, await makeFile());
try {
  for (const name of ENGINES) {
    const engine = await { webkit: () => webkitEngine(BUILD, { scriptMs: 600_000 }), chromium: () => chromiumEngine(DIST) }[name]();
    const long = [];
    const short = [];
    const expand = [];
    for (let run = 1; run <= RUNS; run += 1) {
      const page = await engine.open('/data');
      try {
        await until(page, () => !!document.querySelector('.local-db-upload input[type=file]') && !document.querySelector('.local-db-toolbar .el-button.is-loading'), 'the screen');
        await page.choose(file);
        await until(page, () => document.querySelector('.local-db-panel--preview .local-db-panel__title strong')?.textContent.trim() === 'notes' && !document.querySelector('.local-db-toolbar .el-button.is-loading'), 'the import');
        long.push(await page.eval(timeEditor, 0, MIB));
        const expanded = await page.eval(timeExpand, MIB);
        if (expanded !== null) expand.push(expanded);
        await page.eval(closeEditor);
        short.push(await page.eval(timeEditor, 1, 'a few words'.length));
        console.log(
          `${engine.name}, run ${run}: the row of a 1 MiB text shown in ${long.at(-1).toFixed(0)} ms` +
            `${expanded === null ? '' : `, its text whole in its field ${expanded.toFixed(0)} ms after "编辑全文"`}; a row of short values in ${short.at(-1).toFixed(0)} ms`,
        );
      } finally {
        await page.close();
      }
    }
    console.log(
      `${engine.name}: median of ${RUNS} runs: row of a 1 MiB text shown in ${median(long).toFixed(0)} ms (max ${Math.max(...long).toFixed(0)} ms), ` +
        `short row ${median(short).toFixed(0)} ms${expand.length ? `, the text whole after "编辑全文" ${median(expand).toFixed(0)} ms` : ''}`,
    );
    await engine.close();
  }
} finally {
  await backend.close();
  rmSync(dir, { recursive: true, force: true });
}
