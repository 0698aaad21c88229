// Stopping soak: SOAK_STARTS (default 100) starts of the real program (the test executable,
// through WebKitWebDriver, which signs in as staff do), each sent SIGTERM at a random moment
// from 0 to SOAK_MAX_DELAY_S (default 20) seconds after its start: before the window, while the
// page loads, while signed in, with a light command in flight (the stand-in back end pushes one
// every 300 ms; the stand-in light controller answers nothing, so each waits out its time-out).
// A small wrapper between the driver and the program records the program's exit status.
// Goals: every start ends within 2 s of its SIGTERM; once its window exists it exits with 0 and
// its standard error shows the run's exit event handled with the serial link closed after it
// (the test executable's line: an exit code alone does not prove the exit callback ran); a
// window that stays open is reported with the moment it was signalled.
//
//   bash tests/soak/run.sh stop          (Xvfb + window manager around this script)
// Environment: QEBO_BUILD_DIR (default build), QEBO_BACKEND_PORT (default 8787: the port the
// embedded page was built for), SOAK_STARTS, SOAK_MAX_DELAY_S, SOAK_LIMIT_S (default 3600).
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend } from '../backend/server.mjs';
import { SerialDevice } from '../desktop/lib/serial-device.mjs';
import { startSession } from '../../bench/lib/desktop.mjs';
import { findProcess, limitRun, processTable, report, sleep } from './lib.mjs';

const BUILD = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
const STARTS = Number(process.env.SOAK_STARTS || 100);
const MAX_DELAY_MS = Number(process.env.SOAK_MAX_DELAY_S || 20) * 1000;
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
limitRun(Number(process.env.SOAK_LIMIT_S || 3600) * 1000, 'stopping soak');

const work = mkdtempSync(path.join(tmpdir(), 'qebo-soak-stop-'));
const backend = await startBackend({ port: PORT, demo: true });
const inFlight = new Set();
backend.api.onFrame((_s, _t, parsed) => {
  if (parsed?.type === 'dimmer_status') inFlight.delete(parsed.data?.id);
});
let pushes = 0;
const pusher = setInterval(() => {
  const id = `stop-${pushes++}`;
  if (backend.api.push({ type: 'dimmer', data: { id, com: 'a0 01 02 a2', mode: 'COM' } }) > 0) inFlight.add(id);
}, 300);
const device = new SerialDevice(BUILD);

const hasWindow = (pid) => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 2000 }).trim() !== '';
  } catch {
    return false;
  }
};
const startTimeMs = (pid) => {
  // Field 22 of /proc/<pid>/stat: start time in clock ticks after boot.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime * 1000 - (ticks * 1000) / 100);
};
const gone = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z';
  } catch {
    return true;
  }
};

/** One start, signalled `delay` ms after the program process began. */
async function oneStart(i, delay) {
  const status = path.join(work, `status-${i}`);
  const wrapper = path.join(work, `run-${i}.sh`);
  const stderr = path.join(work, `stderr-${i}`);
  writeFileSync(wrapper, `#!/bin/sh\n"${path.join(BUILD, 'src', 'qebo-client-test')}" "$@" 2>"${stderr}"\necho $? > "${status}"\n`);
  chmodSync(wrapper, 0o755);
  let session;
  const sessionStarting = startSession(BUILD, device.args, { binary: wrapper }).then(
    (s) => (session = s),
    () => null,
  );
  // The program process: below the driver, below the wrapper.
  let program;
  const findEnd = Date.now() + 30000;
  while (!program && Date.now() < findEnd) {
    const table = processTable();
    for (const [pid, info] of table) if (info.comm.startsWith('qebo-client-tes') && table.get(info.ppid)?.comm === path.basename(wrapper).slice(0, 15)) program = pid;
    if (!program) {
      for (const [pid, info] of table) {
        if (!info.comm.startsWith('qebo-client-tes')) continue;
        try {
          if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(device.classDir) && readFileSync(`/proc/${info.ppid}/cmdline`, 'utf8').includes(wrapper)) program = pid;
        } catch {}
      }
    }
    if (!program) await sleep(5);
  }
  if (!program) throw new Error(`start ${i}: the program did not start`);
  const started = startTimeMs(program);
  const signIn = (async () => {
    const s = await sessionStarting;
    if (!s) return;
    try {
      await s.until('the login screen', async () => !gone(program) && (await s.url()).includes('/login'), 20000);
      await s.type('input[placeholder="请输入账号"]', 'demo');
      await s.type('input[placeholder="请输入密码"]', 'demo123');
      await s.click('button.login-submit');
    } catch {
      /* the program went away meanwhile */
    }
  })();
  await sleep(Math.max(0, started + delay - Date.now()));
  const windowBefore = hasWindow(program);
  const phase = !windowBefore
    ? 'before the window'
    : backend.api.sockets().length === 0
      ? 'page loading or signing in'
      : inFlight.size > 0
        ? 'signed in, command in flight'
        : 'signed in';
  const signalled = Date.now();
  try {
    process.kill(program, 'SIGTERM');
  } catch {
    /* ended already */
  }
  while (!gone(program) && Date.now() - signalled < 2000) await sleep(5);
  const endedIn = gone(program) ? Date.now() - signalled : null;
  let stillOpen = false;
  let lateEnd = null;
  if (endedIn === null) {
    // Late: how late, and whether its window is still up.
    stillOpen = hasWindow(program);
    while (!gone(program) && Date.now() - signalled < 15000) await sleep(20);
    if (gone(program)) lateEnd = Date.now() - signalled;
    else {
      stillOpen = stillOpen || hasWindow(program);
      try {
        process.kill(program, 'SIGKILL');
      } catch {}
    }
  }
  const statusEnd = Date.now() + 3000;
  while (!existsSync(status) && Date.now() < statusEnd) await sleep(10);
  const code = existsSync(status) ? Number(readFileSync(status, 'utf8').trim()) : null;
  // A sign-in still under way talks to a program that is gone: give it a moment, no more.
  await Promise.race([signIn, sleep(2000)]);
  await Promise.race([sessionStarting, sleep(2000)]);
  await session?.close();
  inFlight.clear();
  let errors = '';
  let exitEvent = null; // { linkBefore, linkAfter } from the test executable's line
  try {
    const text = readFileSync(stderr, 'utf8');
    const note = /exit event handled; serial link open before: (yes|no), after: (yes|no)/.exec(text);
    if (note) exitEvent = { linkBefore: note[1] === 'yes', linkAfter: note[2] === 'yes' };
    errors = text.split('\n').filter((l) => l && !/^\s*$/.test(l) && !l.includes('exit event handled')).slice(-3).join(' | ');
  } catch {}
  return { i, delay, phase, windowBefore, endedIn, lateEnd, code, stillOpen, errors, exitEvent };
}

let exitCode = 1;
try {
  await device.ready();
  await device.control('silent');
  const runs = [];
  for (let i = 0; i < STARTS; i++) {
    const r = await oneStart(i, Math.random() * MAX_DELAY_MS);
    runs.push(r);
    if (r.endedIn === null || (r.windowBefore && (r.code !== 0 || !r.exitEvent || r.exitEvent.linkAfter)))
      console.log(
        `start ${i}: SIGTERM at ${Math.round(r.delay)} ms (${r.phase}): ended ${r.endedIn !== null ? `in ${r.endedIn} ms` : r.lateEnd !== null ? `late, in ${r.lateEnd} ms` : 'not within 15 s (killed)'}, exit ${r.code}, exit event ${r.exitEvent ? `handled (serial link after it: ${r.exitEvent.linkAfter ? 'open' : 'closed'})` : 'not seen'}${r.stillOpen ? ', window still open' : ''}${r.errors ? `; stderr: ${r.errors}` : ''}`,
      );
    if ((i + 1) % 10 === 0) console.log(`${i + 1}/${STARTS} starts`);
  }
  const byPhase = {};
  for (const r of runs) byPhase[r.phase] = (byPhase[r.phase] ?? 0) + 1;
  const ended = runs.filter((r) => r.endedIn !== null).map((r) => r.endedIn).sort((a, b) => a - b);
  const late = runs.filter((r) => r.endedIn === null);
  const badCode = runs.filter((r) => r.windowBefore && r.code !== 0);
  const noExitEvent = runs.filter((r) => r.windowBefore && !r.exitEvent);
  const linkLeftOpen = runs.filter((r) => r.exitEvent?.linkAfter);
  const codes = {};
  for (const r of runs) codes[String(r.code)] = (codes[String(r.code)] ?? 0) + 1;
  const failures = [];
  if (late.length) failures.push(`${late.length} starts did not end within 2 s (at ${late.map((r) => Math.round(r.delay)).join(', ')} ms)`);
  if (badCode.length) failures.push(`${badCode.length} starts with a window exited with ${badCode.map((r) => r.code).join(', ')}`);
  if (noExitEvent.length) failures.push(`${noExitEvent.length} starts with a window ended without their exit event (at ${noExitEvent.map((r) => Math.round(r.delay)).join(', ')} ms)`);
  if (linkLeftOpen.length) failures.push(`${linkLeftOpen.length} exit events left the serial link open`);
  exitCode = report(
    `stopping soak: ${STARTS} starts, SIGTERM within ${MAX_DELAY_MS / 1000} s`,
    {
      'signalled while': JSON.stringify(byPhase),
      'SIGTERM -> exit': ended.length ? `median ${ended[Math.floor(ended.length / 2)]} ms, max ${ended.at(-1)} ms` : '-',
      'exit statuses': JSON.stringify(codes),
      'exit events seen': `${runs.filter((r) => r.exitEvent).length} of ${runs.length} starts (${runs.filter((r) => r.windowBefore).length} with a window); serial link open before it ${runs.filter((r) => r.exitEvent?.linkBefore).length}, after it ${linkLeftOpen.length}`,
      'not ended within 2 s': `${late.length}${late.length ? ` (${late.map((r) => `${r.phase} at ${Math.round(r.delay)} ms: ${r.lateEnd ?? 'never'} ms${r.stillOpen ? ', window open' : ''}`).join('; ')})` : ''}`,
      'light commands pushed': String(pushes),
    },
    failures,
  );
} catch (e) {
  console.error(e);
} finally {
  clearInterval(pusher);
  await device.stop();
  await backend.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(exitCode);
