// The serial link through the real window: round trips from the page of the test executable to
// the stand-in light controller on a pseudo-terminal and back.
//
// Per trip the page calls write_serial with 8 bytes; the device echoes them; the page's
// "serial:received" handler takes the echo. Reported, median and 99th percentile over the trips:
//   - call -> bytes at the device (page clock at the call, device clock at its read);
//   - device write -> page handler (device clock at its write, page clock in the handler);
//   - call -> count resolved on the page, and the whole round trip on the page's clock;
// against the wire time of the same 8 bytes at 9600 baud 8N1 (10 bits a byte). A pseudo-terminal
// has no baud rate, so the figures are the link's own cost on top of the wire.
// Both clocks are the system's wall clock. The page's clock (Date.now()) counts whole
// milliseconds, so each call starts right on a millisecond tick (the page spins to the next
// tick first) and is exact; a handler time is only known to its millisecond and is taken as the
// middle of it (+0.5 ms, +-0.5 ms).
//
//   bash bench/serial.sh            (Xvfb + window manager around this script)
// Environment: QEBO_BUILD_DIR (default build; needs qebo-client-test and qebo-device-sim),
// BENCH_TRIPS (default 1000).
import path from 'node:path';
import { SerialDevice } from '../tests/desktop/lib/serial-device.mjs';
import { ms, printStats, startSession, stats } from './lib/desktop.mjs';

const BUILD = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
const TRIPS = Number(process.env.BENCH_TRIPS || 1000);
const BATCH = 100;
const BYTES = 8;
const device = new SerialDevice(BUILD);
let session;
try {
  await device.ready();
  session = await startSession(BUILD, device.args);
  const run = session.run;
  await session.until('the page', () => run(`return document.readyState === 'complete' && !!window.__QEBO_SHELL__;`), 20000);

  await run(`
    const now = () => Date.now() + 0.5;
    const b = (window.__bench = { got: 0, want: 0, wake: null, chunks: [] });
    await window.__QEBO_SHELL__.listen('serial:received', (e) => {
      b.got += e.payload.bytes.length;
      b.chunks.push(now());
      if (b.wake && b.got >= b.want) { const w = b.wake; b.wake = null; w(now()); }
    });
    // warm-up: the link is up and the first write is done
    await window.__QEBO_SHELL__.invoke('write_serial', { data: [0] });
    await new Promise((r) => setTimeout(r, 300));
    b.got = 0;`);
  const warm = device.lines.length;

  const trips = [];
  for (let start = 0; start < TRIPS; start += BATCH) {
    const n = Math.min(BATCH, TRIPS - start);
    const batch = await run(
      `const [start, n, size] = args;
       const tick = () => { const s = Date.now(); let t; while ((t = Date.now()) === s) {} return t; };
       const now = () => Date.now() + 0.5;
       const b = window.__bench, out = [];
       for (let i = start; i < start + n; i++) {
         const data = [0xa0, 0x5a, i >> 8, i & 255, 1, 2, 3, 0xa2].slice(0, size);
         const arrived = new Promise((r) => { b.want = b.got + size; b.wake = r; });
         const call = tick();
         const count = await window.__QEBO_SHELL__.invoke('write_serial', { data });
         const resolved = now();
         const handler = await Promise.race([arrived, new Promise((r) => setTimeout(() => r(null), 3000))]);
         if (count !== size) throw new Error('wrote ' + count);
         if (handler === null) { b.wake = null; b.got = b.want; out.push({ lost: true, call, resolved, got: b.chunks.length }); continue; }
         out.push({ call, resolved, handler });
       }
       return out;`,
      start,
      n,
      BYTES,
    );
    trips.push(...batch);
  }

  // Match the device's reads and writes to the trips, 8 bytes each, in order.
  const rx = device.lines.slice(warm).filter((l) => l.kind === 'RX');
  const tx = device.lines.slice(warm).filter((l) => l.kind === 'TX');
  const lastOf = (lines) => {
    const out = [];
    let have = 0;
    for (const l of lines) {
      have += l.bytes.length;
      while (have >= BYTES) {
        out.push(l.micros / 1000);
        have -= BYTES;
      }
    }
    return out;
  };
  const rxAt = lastOf(rx);
  const txAt = lastOf(tx);
  if (rxAt.length < trips.length || txAt.length < trips.length)
    throw new Error(`device saw ${rxAt.length} reads and ${txAt.length} writes for ${trips.length} trips`);

  const lost = trips.filter((t) => t.lost);
  if (lost.length) console.log(`${lost.length} echoes did not reach the page within 3 s:`, JSON.stringify(lost.slice(0, 5)));
  const toDevice = trips.map((t, i) => rxAt[i] - t.call);
  const arrived = trips.map((t, i) => [t, i]).filter(([t]) => !t.lost);
  const toPage = arrived.map(([t, i]) => t.handler - txAt[i]);
  const resolved = trips.map((t) => t.resolved - t.call);
  const round = arrived.map(([t]) => t.handler - t.call);
  const wire = (BYTES * 10 * 1000) / 9600;

  printStats('write_serial call -> bytes at device', stats(toDevice));
  printStats('device write -> page handler', stats(toPage));
  printStats('write_serial call -> count resolved', stats(resolved));
  printStats('round trip on the page', stats(round));
  console.log(`wire time of ${BYTES} bytes at 9600 baud 8N1: ${ms(wire)} each way, ${ms(2 * wire)} for the round trip`);
  console.log('page clock: whole milliseconds; calls start on a tick (exact), page arrivals are +-0.5 ms');
} finally {
  await session?.close();
  await device.stop();
}
