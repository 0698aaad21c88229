// Memory soak: the real program (the test executable in a real window, through WebKitWebDriver)
// showing a floor of 300 tables in 6 types, 200 of them running, for SOAK_MINUTES (default 30)
// simulated minutes, with a table push from the stand-in back end every 2 s. The page's clock and
// its timers run SOAK_SPEED (default 6) times faster than real time once the floor is mounted
// again after the switch, so the floor's one-second tick and per-minute re-reads come that much
// more often. The resident memory of every process of the program (the program, WebKit's web and
// network processes) is sampled every 5 s of real time.
// Goal: flat after warm-up (the first SOAK_WARMUP_MIN, default 5, simulated minutes): the end of
// the run (mean of its last five samples) within 10 % of the samples just after warm-up.
//
//   bash tests/soak/run.sh memory        (Xvfb + window manager around this script)
// Environment: QEBO_BUILD_DIR (default build), QEBO_BACKEND_PORT (default 8787: the port the
// embedded page was built for), SOAK_MINUTES, SOAK_SPEED, SOAK_WARMUP_MIN, SOAK_LIMIT_S (default 1800).
import path from 'node:path';
import { startBackend } from '../backend/server.mjs';
import { PER_TYPE, RUNNING, TYPES, venue } from '../../bench/lib/venue.mjs';
import { startSession } from '../../bench/lib/desktop.mjs';
import { findProcess, limitRun, processTable, processTree, report, rssOf, sleep } from './lib.mjs';

const BUILD = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const MINUTES = Number(process.env.SOAK_MINUTES || 30);
const SPEED = Number(process.env.SOAK_SPEED || 6);
const WARMUP_MIN = Number(process.env.SOAK_WARMUP_MIN || 5);
const TOKEN = 'tok-soak-memory';

const backend = await startBackend({ port: PORT, demo: true });
let session;
let pusher;
limitRun(Number(process.env.SOAK_LIMIT_S || 1800) * 1000, 'memory soak', async () => {
  clearInterval(pusher);
  await session?.close();
  await backend.close();
});
let code = 1;
try {
  Object.assign(backend.api.state, venue(Date.now()), { sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } } });
  session = await startSession(BUILD, []);
  const run = session.run;
  await session.until('the login screen', async () => (await session.url()).includes('/login'), 60000);
  await run(
    `const [token] = args;
     localStorage.setItem('access_token', token);
     localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: '演示', role: 'admin', permissions: ['overview:read'] }));
     localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, account: 'demo', name: '演示', root: 1 }, permissions: [{ url: 'overview:read' }] }));
     localStorage.setItem('stadium_id', '101');
     location.href = '/overview';`,
    TOKEN,
  );
  const tiles = () => run(`return document.querySelectorAll('.table-tile').length;`);
  await session.until('the floor', async () => (await tiles()) === TYPES * PER_TYPE, 60000);
  // The page's clock and timers run faster from here; the floor is mounted again so its own
  // timers are made on the faster clock.
  await run(
    `const [speed] = args;
     const realNow = Date.now.bind(Date), t0 = realNow();
     Date.now = () => t0 + (realNow() - t0) * speed;
     const st = window.setTimeout.bind(window), si = window.setInterval.bind(window);
     window.setTimeout = (f, ms = 0, ...a) => st(f, ms / speed, ...a);
     window.setInterval = (f, ms = 0, ...a) => si(f, ms / speed, ...a);
     const go = (p) => { history.pushState({}, '', p); dispatchEvent(new PopStateEvent('popstate', { state: {} })); };
     go('/stock');
     await new Promise((r) => st(r, 500));
     go('/overview');`,
    SPEED,
  );
  await session.until('the floor again', async () => (await session.url()).endsWith('/overview') && (await tiles()) === TYPES * PER_TYPE, 60000);

  const program = findProcess(session.driverPid, 'qebo-client-test');
  if (!program) throw new Error('the program process was not found');
  pusher = setInterval(() => backend.api.push({ type: 'table_update', data: { table_id: 1 + Math.floor(Math.random() * TYPES * PER_TYPE) } }), 2000);
  const realMs = (MINUTES * 60_000) / SPEED;
  const start = Date.now();
  const samples = []; // { simMin, byProcess: {name: kB}, total }
  while (Date.now() - start < realMs) {
    const table = processTable();
    const byProcess = {};
    for (const pid of processTree(program, table)) {
      const name = `${table.get(pid).comm}`;
      byProcess[name] = (byProcess[name] ?? 0) + rssOf(pid);
    }
    const total = Object.values(byProcess).reduce((s, v) => s + v, 0);
    samples.push({ simMin: ((Date.now() - start) * SPEED) / 60_000, byProcess, total });
    if (samples.length % 12 === 0)
      console.log(
        `${samples.at(-1).simMin.toFixed(1)} simulated min: ${(total / 1024).toFixed(0)} MiB in ${Object.keys(byProcess).length} processes (` +
          Object.entries(byProcess).map(([n, kb]) => `${n} ${(kb / 1024).toFixed(0)}`).join(', ') +
          ')',
      );
    await sleep(5000);
  }
  clearInterval(pusher);
  // A running tile's clock against its opening: the page's faster clock is the one it shows.
  const clockText = await run(`return document.querySelector('.table-tile.is-active .fotercar, .table-tile .fotercar')?.textContent?.trim() ?? '';`).catch(() => '');

  const afterWarmup = samples.filter((s) => s.simMin >= WARMUP_MIN);
  const mean = (xs) => xs.reduce((s, v) => s + v, 0) / Math.max(1, xs.length);
  const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
  const names = [...new Set(samples.flatMap((s) => Object.keys(s.byProcess)))];
  const figures = {
    'simulated time': `${MINUTES} min at ${SPEED}x (${(realMs / 60_000).toFixed(1)} real min), ${samples.length} samples, warm-up ${WARMUP_MIN} min`,
  };
  const failures = [];
  const judge = (label, values) => {
    const warm = mean(values.slice(0, 5));
    const end = mean(values.slice(-5));
    const growth = warm > 0 ? (end - warm) / warm : 0;
    figures[label] = `after warm-up ${mib(warm)}, end ${mib(end)} (${(growth * 100).toFixed(1)} %), max ${mib(Math.max(...values))}`;
    if (growth > 0.1) failures.push(`${label} grew ${(growth * 100).toFixed(1)} % after warm-up`);
  };
  judge('all processes', afterWarmup.map((s) => s.total));
  for (const n of names) judge(n, afterWarmup.map((s) => s.byProcess[n] ?? 0));
  figures['a tile clock at the end'] = JSON.stringify(clockText);
  if (afterWarmup.length < 10) failures.push('too few samples after warm-up');
  code = report(`memory soak: ${TYPES * PER_TYPE} tables, ${RUNNING} running`, figures, failures);
} catch (e) {
  console.error(e);
} finally {
  clearInterval(pusher);
  await session?.close();
  await backend.close();
}
process.exit(code);
