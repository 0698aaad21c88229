// Serial soak: the stand-in light controller unplugged and plugged back SOAK_CYCLES times
// (default 100) under the real program (the test executable in a real window, driven over
// WebKitWebDriver), with light commands written from the page throughout, also while the
// device goes away.
//
// Each command is one write_serial call of a 4-byte frame [a0, id high, id low, a2] that the
// device echoes; the page waits up to 2.5 s for its echo, one command at a time, and counts the
// call's outcome: answered (its echo came), error (the call rejected with a text) or time-out.
// Goals: a reconnection after every plug, every command settled exactly once (none left
// pending), no echo twice or to another command, no crash, and the program's threads and open
// handles flat across the cycles (pseudo-terminal handles never more than one link's).
//
//   bash tests/soak/run.sh serial        (Xvfb + window manager around this script)
// Environment: QEBO_BUILD_DIR (default build), SOAK_CYCLES (default 100), SOAK_LIMIT_S (default 3000).
import path from 'node:path';
import { SerialDevice } from '../desktop/lib/serial-device.mjs';
import { startSession } from '../../bench/lib/desktop.mjs';
import { findProcess, handlesOf, limitRun, report, sleep, threadsOf } from './lib.mjs';

const BUILD = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
const CYCLES = Number(process.env.SOAK_CYCLES || 100);

const PAGE_HELPER = `
  const s = (window.__soak = { frames: {}, stray: 0, results: [], waiting: new Map(), current: -1, chain: Promise.resolve(), pending: 0, errors: {} });
  let buf = [];
  await window.__QEBO_SHELL__.listen('serial:received', (e) => {
    buf.push(...e.payload.bytes);
    for (;;) {
      const at = buf.indexOf(0xa0);
      if (at < 0) { buf = []; break; }
      buf = buf.slice(at);
      if (buf.length < 4) break;
      if (buf[3] !== 0xa2) { buf = buf.slice(1); continue; }
      const id = buf[1] * 256 + buf[2];
      buf = buf.slice(4);
      s.frames[id] = (s.frames[id] || 0) + 1;
      const wake = s.waiting.get(id);
      if (wake && s.current === id) wake();
      else s.stray += 1;
    }
  });
  const send = async (id) => {
    s.current = id;
    const echoed = new Promise((r) => s.waiting.set(id, () => r(true)));
    let outcome;
    try {
      await window.__QEBO_SHELL__.invoke('write_serial', { data: [0xa0, id >> 8, id & 255, 0xa2] });
      outcome = (await Promise.race([echoed, new Promise((r) => setTimeout(() => r(false), 2500))])) ? 'answered' : 'timeout';
    } catch (e) {
      outcome = 'error';
      const text = String(e).slice(0, 60);
      s.errors[text] = (s.errors[text] || 0) + 1;
    }
    s.waiting.delete(id);
    s.current = -1;
    s.results.push({ id, outcome });
    s.pending -= 1;
  };
  s.fire = (ids) => {
    for (const id of ids) {
      s.pending += 1;
      s.chain = s.chain.then(() => send(id));
    }
  };`;

const device = new SerialDevice(BUILD);
let session;
let code = 1;
limitRun(Number(process.env.SOAK_LIMIT_S || 3000) * 1000, 'serial soak', async () => {
  await session?.close();
  await device.stop();
});
try {
  await device.ready();
  await device.control('answer');
  session = await startSession(BUILD, device.args);
  const run = session.run;
  await session.until('the page', () => run(`return document.readyState === 'complete' && !!window.__QEBO_SHELL__;`), 30000);
  await run(PAGE_HELPER);
  const program = findProcess(session.driverPid, 'qebo-client-test');
  if (!program) throw new Error('the program process was not found');

  let nextId = 0;
  const fire = (n) => {
    const ids = Array.from({ length: n }, () => nextId++);
    return run(`window.__soak.fire(arguments[0]);`, ids).then(() => ids);
  };
  const answered = () => run(`return window.__soak.results.filter((r) => r.outcome === 'answered').length;`);
  /** Fires commands until one is answered; ms from `since` to that answer, or null. */
  const untilAnswered = async (since, limitMs) => {
    const base = await answered();
    await fire(2);
    const end = since + limitMs;
    while (Date.now() < end) {
      if ((await answered()) > base) return Date.now() - since;
      if ((await run(`return window.__soak.pending;`)) === 0) await fire(2);
      await sleep(100);
    }
    return null;
  };

  const first = await untilAnswered(Date.now(), 30000);
  if (first === null) throw new Error('the link never came up');
  const samples = [];
  const sample = () => samples.push({ threads: threadsOf(program), ...handlesOf(program, '/dev/pts/') });
  sample();
  let reconnections = 0;
  const reconnectMs = [];
  for (let c = 0; c < CYCLES; c++) {
    // Commands under way while the device goes away, at a random moment of a write.
    await fire(4);
    await sleep(Math.random() * 25);
    await device.control('unplug');
    await sleep(200 + Math.random() * 1300);
    await device.control('plug');
    const took = await untilAnswered(Date.now(), 20000);
    if (took !== null) {
      reconnections++;
      reconnectMs.push(took);
    }
    sample();
    if ((c + 1) % 10 === 0) console.log(`cycle ${c + 1}/${CYCLES}: ${reconnections} reconnections, threads ${samples.at(-1).threads}, handles ${samples.at(-1).total}`);
  }
  // Everything under way settles (a write waits at most 15 s for the link, then 2.5 s for its echo).
  const drainEnd = Date.now() + 30000;
  while (Date.now() < drainEnd && (await run(`return window.__soak.pending;`)) > 0) await sleep(200);
  const s = await run(`const s = window.__soak; return { results: s.results, frames: s.frames, stray: s.stray, pending: s.pending, errors: s.errors };`);
  const alive = threadsOf(program) > 0;

  const count = (o) => s.results.filter((r) => r.outcome === o).length;
  const settledTwice = s.results.length - new Set(s.results.map((r) => r.id)).size;
  const twice = Object.values(s.frames).filter((n) => n > 1).length;
  const sorted = [...reconnectMs].sort((a, b) => a - b);
  const threads = samples.map((x) => x.threads);
  const handles = samples.map((x) => x.total);
  const ptys = samples.map((x) => x.matching);
  const failures = [];
  if (reconnections !== CYCLES) failures.push(`${reconnections} reconnections for ${CYCLES} plugs`);
  if (s.pending !== 0) failures.push(`${s.pending} commands never settled`);
  if (settledTwice) failures.push(`${settledTwice} commands settled twice`);
  if (twice) failures.push(`${twice} commands echoed twice`);
  if (s.stray) failures.push(`${s.stray} echoes reached another command`);
  if (!alive) failures.push('the program is gone');
  // WebKit and GLib start and end helper threads of their own now and then: growth is the end
  // against the start, the peak is reported beside it.
  if (threads.at(-1) > threads[1] + 2) failures.push(`threads grew ${threads[1]} -> ${threads.at(-1)}`);
  if (handles.at(-1) > handles[1] + 2) failures.push(`handles grew ${handles[1]} -> ${handles.at(-1)}`);
  if (Math.max(...ptys) > 2) failures.push(`up to ${Math.max(...ptys)} pseudo-terminal handles open at once`);
  code = report(
    `serial soak: ${CYCLES} unplug/plug cycles`,
    {
      reconnections: `${reconnections} of ${CYCLES}`,
      'plug -> first answer': sorted.length ? `median ${sorted[Math.floor(sorted.length / 2)]} ms, max ${sorted.at(-1)} ms` : '-',
      commands: `${s.results.length} settled (${count('answered')} answered, ${count('error')} errors, ${count('timeout')} time-outs), ${s.pending} pending`,
      'answered twice / to another command': `${twice} / ${s.stray}`,
      'error texts': JSON.stringify(s.errors),
      threads: `first ${threads[0]}, after the first cycle ${threads[1]}, last ${threads.at(-1)}, max ${Math.max(...threads)}`,
      'open handles': `first ${handles[0]}, after the first cycle ${handles[1]}, last ${handles.at(-1)}, max ${Math.max(...handles)}`,
      'pseudo-terminal handles': `max ${Math.max(...ptys)}, last ${ptys.at(-1)}`,
    },
    failures,
  );
} catch (e) {
  console.error(e);
  code = 1;
} finally {
  await session?.close();
  await device.stop();
}
process.exit(code);
