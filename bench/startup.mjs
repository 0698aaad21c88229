// Start-up of the desktop program beside Chromium in app mode, same page, same run, runs taken
// in turns (ours, Chromium, ours, ...):
//  - "login": fresh website data per run; the login screen's first contentful paint, counted
//    from the moment the process was started;
//  - "floor": a signed-in session stored (local storage only, no cache, no service worker) and
//    a venue of 300 tables on the stand-in; the floor's first contentful paint.
// For each: where the time goes (the program's own marks, the page's timings and marks; see
// bench/lib/startup-runs.mjs), and the memory of all the processes three seconds after the paint:
// the proportional set size (PSS) per process kind, plus the peak of the sum; the private pages
// (USS); and each resident page counted once (which, unlike PSS, does not move with what other
// programs on the machine map).
//   node bench/startup.mjs <build dir> <page folder> [runs] [login|floor|both]
// The floor needs the page built for the stand-in on QEBO_BACKEND_PORT (default 8787).
// bench/startup.sh runs it as it should be run (no D-Bus services, a loopback of its own).
// The last line holds the ratios (ours / Chromium's) of the medians.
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
  memorySampler,
  ourTemplate,
  removeHome,
  startChromium,
  startOurs,
  treeMemory,
  treeResidentOnce,
} from './lib/startup-runs.mjs';
import { SESSION_TOKEN, sessionStorageItems, venue } from './lib/venue.mjs';

const [buildDir, distDir, runsArg, modeArg] = process.argv.slice(2);
const RUNS = Number(runsArg ?? 9);
const MODES = modeArg && modeArg !== 'both' ? [modeArg] : ['login', 'floor'];
const SETTLE_MS = 3000;
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

const STEPS = [
  ['main', 'process started'],
  ['context-built', 'context built'],
  ['shell-built', 'shell built'],
  ['window-mapped', 'window mapped'],
  ['web-process-spawned', 'web process spawned'],
  ['load-started', 'web process ready'],
  ['documentServed', '"/index.html" served'],
  ['bundleServed', 'bundle served'],
  ['scriptEvaluated', 'script evaluated'],
  ['appMounted', 'app mounted'],
  ['routeReady', 'route ready'],
  ['firstPaint', 'first paint'],
];

/** `start(onPid)` starts one program and resolves once its page has painted. */
async function oneRun(start) {
  let sampler;
  const run = await start((pid) => (sampler = memorySampler(pid)));
  try {
    await sleep(SETTLE_MS);
    const settled = { ...treeMemory(run.pid), once: treeResidentOnce(run.pid) };
    const peak = await sampler.stop();
    sampler = null;
    const at = { ...run.marks, ...run.page };
    const steps = Object.fromEntries(STEPS.map(([key]) => [key, typeof at[key] === 'number' ? at[key] - run.t0 : null]));
    return { steps, paint: steps.firstPaint, settled, peak, url: run.page.url, bundleBytes: run.page.bundleBytes };
  } finally {
    await sampler?.stop();
    await run.stop();
  }
}

const backend = await startBackend({ port: PORT });
const server = await startStatic(distDir);
const pageUrl = `${server.url}/index.html`; // the program loads "/index.html" too
const scratch = freshHome('qebo-bench-startup-');
const results = {};
console.log(`machine: ${cpus().length} cores, ${cpus()[0]?.model}, load ${load()} at start; ${RUNS} cold runs each, modes ${MODES.join(', ')}`);

try {
  for (const mode of MODES) {
    const signedIn = mode === 'floor';
    if (signedIn) {
      const t0 = Date.now();
      await fetch(`http://127.0.0.1:${PORT}/__control/state`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ sessions: { [SESSION_TOKEN]: { account: 'demo', stadiumId: '101' } }, ...venue(t0) }),
      });
    }
    // Templates: Chromium's profile after one start (plus the session when signed in); our data
    // home empty, or with the session.
    const chromiumProfile = path.join(scratch, `${mode}-chromium`);
    const seedBody = `for (const [k, v] of Object.entries(${JSON.stringify(sessionStorageItems())})) localStorage.setItem(k, v); return { url: location.href };`;
    await chromiumTemplate(chromiumProfile, signedIn ? { url: pageUrl, seed: seedBody } : {});
    const ourHome = path.join(scratch, `${mode}-ours`);
    let ourOrigin = null;
    if (signedIn) {
      const seedFile = path.join(scratch, 'seed-session.js');
      writeFileSync(seedFile, seedBody);
      ourOrigin = await ourTemplate(buildDir, ourHome, seedFile);
    }
    const list = (results[mode] = { ours: [], chromium: [], load: [] });
    // The screen that painted must be the one measured.
    const screen = signedIn ? '/overview' : '/login';
    const onScreen = (r, who) => {
      if (!new URL(r.url).pathname.startsWith(screen)) throw new Error(`${who} painted ${r.url}, not ${screen}`);
      return r;
    };
    for (let i = 0; i < RUNS; i++) {
      list.load.push(loadavg()[0]);
      for (let attempt = 0; attempt < 10; attempt++) {
        const home = freshHome('qebo-bench-ours-', signedIn ? ourHome : null);
        let r;
        try {
          r = await oneRun((onPid) => startOurs(buildDir, home, { onPid }));
        } finally {
          removeHome(home);
        }
        // Another program on the machine may hold our usual port: the origin (and with it the
        // stored session) would not be the template's. Run again.
        if (ourOrigin && new URL(r.url).origin !== ourOrigin) {
          console.log(`  (our run landed on ${new URL(r.url).origin}, not ${ourOrigin}: again)`);
          await sleep(3000);
          continue;
        }
        list.ours.push(onScreen(r, 'the program'));
        break;
      }
      const home = freshHome('qebo-bench-chromium-');
      try {
        list.chromium.push(onScreen(await oneRun((onPid) => startChromium(pageUrl, chromiumProfile, home, { onPid })), 'Chromium'));
      } finally {
        removeHome(home);
      }
      const [a, b] = [list.ours.at(-1), list.chromium.at(-1)];
      console.log(
        `${mode} run ${i + 1}: first paint ${a.paint.toFixed(0)} / ${b.paint.toFixed(0)} ms, ` +
          `PSS ${(a.settled.pss / 1024).toFixed(0)} / ${(b.settled.pss / 1024).toFixed(0)} MiB (ours / Chromium); load ${load()}`,
      );
    }
  }
  report();
} finally {
  await server.close();
  await backend.close();
  removeHome(scratch);
}

function report() {
  const mib = (kb) => (kb / 1024).toFixed(0);
  const fmt = (x) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(0).padStart(6) : '     -');
  const ratios = [];
  for (const [mode, list] of Object.entries(results)) {
    console.log(`\n== ${mode}: ${list.ours.length} + ${list.chromium.length} runs; load (1 min) during the runs ${Math.min(...list.load).toFixed(1)}-${Math.max(...list.load).toFixed(1)}`);
    console.log(`${'median ms from process start'.padEnd(30)} ${'ours'.padStart(6)} ${'chromium'.padStart(8)}`);
    for (const [key, name] of STEPS) {
      console.log(`${name.padEnd(30)} ${fmt(median(list.ours.map((r) => r.steps[key])))} ${fmt(median(list.chromium.map((r) => r.steps[key])))}  `);
    }
    const paints = (runs) => runs.map((r) => r.paint);
    for (const [side, runs] of [['ours', list.ours], ['chromium', list.chromium]]) {
      const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.settled.byKind)))].sort();
      const perKind = kinds.map((k) => `${k} ${mib(median(runs.map((r) => r.settled.byKind[k] ?? 0)))}`).join(', ');
      console.log(
        `${side.padEnd(9)} first paint ${paints(runs).map((p) => p.toFixed(0)).join(' ')} ms; ` +
          `PSS ${SETTLE_MS / 1000} s after the paint median ${mib(median(runs.map((r) => r.settled.pss)))} MiB (${perKind}); ` +
          `USS ${mib(median(runs.map((r) => r.settled.uss)))} MiB, resident once ${mib(median(runs.map((r) => r.settled.once)))} MiB; ` +
          `peak PSS ${mib(median(runs.map((r) => r.peak.pss)))} MiB, peak RSS ${mib(median(runs.map((r) => r.peak.rss)))} MiB`,
      );
    }
    const b = list.ours[0]?.bundleBytes;
    const kb = (n) => `${(n / 1000).toFixed(0)} kB`;
    const part = (name, p) => `${name} (${p.files} files) ${kb(p.transfer)} transferred, ${kb(p.encoded)} encoded, ${kb(p.decoded)} decoded`;
    if (b) console.log(`bundle before our first paint: ${part('scripts', b.scripts)}; ${part('styles', b.styles)}`);
    const paintRatio = median(paints(list.ours)) / median(paints(list.chromium));
    const pssRatio = median(list.ours.map((r) => r.settled.pss)) / median(list.chromium.map((r) => r.settled.pss));
    const of = (side, key) => median(list[side].map((r) => r.settled[key]));
    ratios.push(
      `${mode} first paint ${paintRatio.toFixed(2)}x, ${mode} PSS ${pssRatio.toFixed(2)}x ` +
        `(USS ${(of('ours', 'uss') / of('chromium', 'uss')).toFixed(2)}x, resident once ${(of('ours', 'once') / of('chromium', 'once')).toFixed(2)}x)`,
    );
  }
  console.log(`\nload at end ${load()}`);
  console.log(`ratio ours/chromium: ${ratios.join('; ')}`);
}
