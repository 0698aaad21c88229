// The light road through the real program: the stand-in back end pushes "dimmer" commands, the
// signed-in page of the test executable writes them to the stand-in light controller on a
// pseudo-terminal, the device answers at once, and the page sends "dimmer_status" back.
// One command at a time. Reported, median and 99th percentile:
//   - push -> bytes at the device (back end clock at the push, device clock at its read);
//   - device answer -> "dimmer_status" at the back end (device clock at its write, back end
//     clock when the frame arrives);
// beside the wire time of the same bytes at 9600 baud 8N1 and the answer quiet gap.
// Both clocks are the system's wall clock, in microseconds.
//
//   bash bench/light-road.sh          (Xvfb + window manager around this script)
// Environment: QEBO_BUILD_DIR (default build), BENCH_COMMANDS (default 500), QEBO_BACKEND_PORT
// (default 8787: the port the embedded page was built for).
import path from 'node:path';
import { startBackend } from '../tests/backend/server.mjs';
import { SerialDevice } from '../tests/desktop/lib/serial-device.mjs';
import { ms, printStats, startSession, stats } from './lib/desktop.mjs';

const BUILD = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
const COMMANDS = Number(process.env.BENCH_COMMANDS || 500);
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const QUIET_GAP_MS = 20;
const nowMicros = () => (performance.timeOrigin + performance.now()) * 1000;

const backend = await startBackend({ port: PORT, demo: true });
const device = new SerialDevice(BUILD);
const replies = new Map(); // command id -> arrival (µs)
backend.api.onFrame((_socket, _text, parsed) => {
  if (parsed && parsed.type === 'dimmer_status') replies.set(parsed.data.id, nowMicros());
});
let session;
try {
  await device.ready();
  await device.control('answer a0 00 00 a0');
  session = await startSession(BUILD, device.args);
  await session.until('the login screen', async () => (await session.url()).includes('/login'));
  await session.type('input[placeholder="请输入账号"]', 'demo');
  await session.type('input[placeholder="请输入密码"]', 'demo123');
  await session.click('button.login-submit');
  await session.until('the table floor', async () => (await session.url()).endsWith('/overview'));
  await session.until('the page socket', async () => backend.api.sockets().length > 0);

  const waitFor = async (pred, what, limit = 10000) => {
    const end = Date.now() + limit;
    while (!pred()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setImmediate(r));
    }
  };
  // The light controller subscribes just after the socket opens: warm up until it answers.
  for (let w = 0; !replies.has(`warm-${w - 1}`); w++) {
    if (w > 50) throw new Error('the light controller never answered');
    backend.api.push({ type: 'dimmer', data: { id: `warm-${w}`, com: 'a0 00 00 a0', mode: 'COM' } });
    await new Promise((r) => setTimeout(r, 200));
  }
  await new Promise((r) => setTimeout(r, 3000)); // let the warm-up commands drain
  const trips = [];
  for (let i = 0; i < COMMANDS; i++) {
    const id = `bench-${i}`;
    const rxBefore = device.lines.filter((l) => l.kind === 'RX').length;
    const pushedAt = nowMicros();
    backend.api.push({ type: 'dimmer', data: { id, com: `a0 ${(i & 255).toString(16).padStart(2, '0')} 01 a2`, mode: 'COM' } });
    await waitFor(() => replies.has(id), `reply ${id}`);
    const rx = device.lines.filter((l) => l.kind === 'RX')[rxBefore];
    const tx = device.lines.filter((l) => l.kind === 'TX' && l.micros >= rx.micros)[0];
    trips.push({ toDevice: (rx.micros - pushedAt) / 1000, toBackend: (replies.get(id) - tx.micros) / 1000 });
  }
  const wire = (4 * 10 * 1000) / 9600;
  console.log(`light road through the real program: ${trips.length} commands of 4 bytes, 4-byte answers`);
  printStats('back-end push -> bytes at the device', stats(trips.map((t) => t.toDevice)));
  printStats('device answer -> dimmer_status at back end', stats(trips.map((t) => t.toBackend)));
  console.log(`wire time of 4 bytes at 9600 baud 8N1: ${ms(wire)} each way; answer quiet gap: ${ms(QUIET_GAP_MS)}`);
} finally {
  await session?.close();
  await device.stop();
  await backend.close();
}
