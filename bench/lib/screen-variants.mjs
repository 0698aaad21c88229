// Tries settings of our program alone (no Chromium), before a full benchmark: the program as it
// is and with each given environment take turns for ROUNDS rounds on the login screen with fresh
// website data; then per variant the median first paint, the steps before it and the PSS per
// process kind SETTLE ms after the paint. Run it as bench/startup.sh runs its scripts (no D-Bus
// services, a loopback of its own).
//   node bench/lib/screen-variants.mjs <build dir> <rounds> <settle ms> 'NAME=value ...' ...
// e.g. 'WEBKIT_DISABLE_COMPOSITING_MODE=1' compared with the program as built.
import { freshHome, median, removeHome, startOurs, treeMemory } from './startup-runs.mjs';
import { sleep } from './desktop.mjs';
import { loadavg } from 'node:os';
const [build, roundsArg, settleArg, ...variants] = process.argv.slice(2);
const all = ['', ...variants];
const res = new Map(all.map((v) => [v, []]));
for (let r = 0; r < Number(roundsArg); r++) {
  for (const v of all) {
    process.env.BENCH_PROGRAM_ENV = v;
    const home = freshHome('qebo-bench-screen-');
    const run = await startOurs(build, home);
    await sleep(Number(settleArg));
    const m = treeMemory(run.pid);
    await run.stop();
    removeHome(home);
    const at = { ...run.marks, ...run.page };
    const d = (k) => (at[k] ?? NaN) - run.t0;
    res.get(v).push({ paint: d('firstPaint'), spawned: d('web-process-spawned'), ready: d('load-started'), shell: d('shell-built'), evald: d('scriptEvaluated'), pss: m.pss, byKind: m.byKind });
    console.log(`round ${r + 1} [${v || 'baseline'}]: paint ${d('firstPaint').toFixed(0)} PSS ${(m.pss / 1024).toFixed(0)} ${JSON.stringify(Object.fromEntries(Object.entries(m.byKind).map(([k, x]) => [k, Math.round(x / 1024)])))} load ${loadavg()[0].toFixed(1)}`);
  }
}
for (const [v, list] of res) {
  const md = (f) => median(list.map(f)).toFixed(0);
  const kinds = [...new Set(list.flatMap((x) => Object.keys(x.byKind)))].sort().map((k) => `${k} ${(median(list.map((x) => x.byKind[k] ?? 0)) / 1024).toFixed(0)}`).join(', ');
  console.log(`${(v || 'baseline').padEnd(60)} paint ${md((x) => x.paint)} (shell ${md((x) => x.shell)}, spawned ${md((x) => x.spawned)}, ready ${md((x) => x.ready)}, evaluated ${md((x) => x.evald)}) PSS ${(median(list.map((x) => x.pss)) / 1024).toFixed(0)} MiB (${kinds})`);
}
