// Memory on the floor over time: the program and Chromium in app mode side by side (both running
// at once, same page, same stand-in), each with a stored session on a venue of 300 tables (200
// running), under Xvfb. Every minute up to BENCH_MINUTES (default 5): the proportional set size
// (PSS) of each tree, per process kind, its private pages (USS) and its resident pages counted
// once (see bench/lib/startup-runs.mjs); the last line holds the ratios at the end.
//   node bench/floor-memory.mjs <build dir> <page folder> [runs]
// The page must be built for the stand-in on QEBO_BACKEND_PORT (default 8787); bench/startup.sh
// shows how.
import { writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import path from 'node:path';
import { startBackend } from '../tests/backend/server.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';
import { sleep } from './lib/desktop.mjs';
import {
  chromiumTemplate,
  freshHome,
  median,
  ourTemplate,
  removeHome,
  startChromium,
  startOurs,
  treeMemory,
  treeResidentOnce,
} from './lib/startup-runs.mjs';
import { SESSION_TOKEN, TYPES, PER_TYPE, sessionStorageItems, venue } from './lib/venue.mjs';

const [buildDir, distDir, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg ?? 1);
const MINUTES = Number(process.env.BENCH_MINUTES || 5);
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const mib = (kb) => (kb / 1024).toFixed(0);
const kinds = (m) =>
  Object.entries(m.byKind)
    .sort()
    .map(([k, v]) => `${k} ${mib(v)}`)
    .join(', ');

const backend = await startBackend({ port: PORT });
const server = await startStatic(distDir);
const pageUrl = `${server.url}/index.html`;
const scratch = freshHome('qebo-bench-floor-memory-');
console.log(`machine: ${cpus().length} cores, ${cpus()[0]?.model}, load ${load()} at start; ${RUNS} run(s) of ${MINUTES} min`);
const finals = { ours: [], chromium: [] };
try {
  await fetch(`http://127.0.0.1:${PORT}/__control/state`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ sessions: { [SESSION_TOKEN]: { account: 'demo', stadiumId: '101' } }, ...venue(Date.now()) }),
  });
  const seedBody = `for (const [k, v] of Object.entries(${JSON.stringify(sessionStorageItems())})) localStorage.setItem(k, v); return { url: location.href };`;
  const chromiumProfile = path.join(scratch, 'chromium');
  await chromiumTemplate(chromiumProfile, { url: pageUrl, seed: seedBody });
  const ourHome = path.join(scratch, 'ours');
  const seedFile = path.join(scratch, 'seed-session.js');
  writeFileSync(seedFile, seedBody);
  const ourOrigin = await ourTemplate(buildDir, ourHome, seedFile);
  const tiles = `return { url: location.href, tiles: document.querySelectorAll('.table-tile').length };`;
  const tilesFile = path.join(scratch, 'tiles.js');
  writeFileSync(tilesFile, `await new Promise((r) => setTimeout(r, 15000)); ${tiles}`);

  for (let run = 1; run <= RUNS; run++) {
    const homes = [freshHome('qebo-bench-ours-', ourHome), freshHome('qebo-bench-chromium-')];
    // Chromium first: a window that our maximized one covers does not paint, and its page is
    // asked over DevTools for its first paint. Our trace script answers once the tiles have had
    // time to come.
    const chromium = await startChromium(pageUrl, chromiumProfile, homes[1]);
    const ours = await startOurs(buildDir, homes[0], { script: tilesFile });
    try {
      if (new URL(ours.page.url).origin !== ourOrigin) throw new Error(`our program landed on ${ours.page.url}, not ${ourOrigin}`);
      console.log(`run ${run}: our floor shows ${ours.page.tiles} tiles at ${ours.page.url}`);
      for (let minute = 1; minute <= MINUTES; minute++) {
        await sleep(60_000 - (minute === 1 ? 15_000 : 0));
        const [a, b] = [treeMemory(ours.pid), treeMemory(chromium.pid)];
        a.once = treeResidentOnce(ours.pid);
        b.once = treeResidentOnce(chromium.pid);
        console.log(
          `  minute ${minute}: ours PSS ${mib(a.pss)} MiB (${kinds(a)}; USS ${mib(a.uss)}, resident once ${mib(a.once)}); ` +
            `Chromium ${mib(b.pss)} MiB (${kinds(b)}; USS ${mib(b.uss)}, resident once ${mib(b.once)}); load ${load()}`,
        );
        if (minute === MINUTES) (finals.ours.push(a), finals.chromium.push(b));
      }
    } finally {
      await Promise.all([ours.stop(), chromium.stop()]);
      homes.forEach(removeHome);
    }
  }
  const expected = TYPES * PER_TYPE;
  console.log(`(a floor of ${expected} tables; load at end ${load()})`);
  const at = (side, key) => median(finals[side].map((m) => m[key]));
  console.log(
    `ratio ours/chromium PSS after ${MINUTES} min on the floor: ${(at('ours', 'pss') / at('chromium', 'pss')).toFixed(2)}x ` +
      `(${mib(at('ours', 'pss'))} / ${mib(at('chromium', 'pss'))} MiB; USS ${(at('ours', 'uss') / at('chromium', 'uss')).toFixed(2)}x, ` +
      `resident once ${(at('ours', 'once') / at('chromium', 'once')).toFixed(2)}x)`,
  );
} finally {
  await server.close();
  await backend.close();
  removeHome(scratch);
}
