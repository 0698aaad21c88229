// The serial link in the real program (test executable) under Xvfb: the page inside the window
// "main" writes with write_serial and hears "serial:received", with the stand-in light
// controller on a pseudo-terminal; a page of another origin gets neither.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Session, until, foreignServer } from './lib/program';
import { DeviceWindow } from './lib/deviceWindow';

describe('the serial link from the page of the window "main"', () => {
  const run = new DeviceWindow();
  let device: DeviceWindow['device'];
  let session: Session;

  beforeAll(async () => {
    await run.open();
    ({ device, session } = run);
    await session.run(`
      const shell = window.__QEBO_SHELL__;
      window.__serial = { received: [], errors: [] };
      await shell.listen('serial:received', (e) => window.__serial.received.push(e.payload));
      await shell.listen('serial:error', (e) => window.__serial.errors.push(e.payload));`);
  });
  afterAll(() => run.close());

  it('writes the bytes of write_serial to the device and resolves with their count', async () => {
    const count = await session.run<number>(
      `return window.__QEBO_SHELL__.invoke('write_serial', { data: [0xa0, 0x01, 0x01, 0xa2] });`,
    );
    expect(count).toBe(4);
    await device.until('the four bytes', () => device.received().length >= 4);
    expect(device.received()).toEqual([0xa0, 0x01, 0x01, 0xa2]);

    const all = Array.from({ length: 256 }, (_, i) => i);
    const n = await session.run<number>(`return window.__QEBO_SHELL__.invoke('write_serial', { data: args[0] });`, all);
    expect(n).toBe(256);
    await device.until('every byte value', () => device.received().length >= 260);
    expect(device.received().slice(4)).toEqual(all);
  });

  it('hands a chunk the device writes to the page as "serial:received"', async () => {
    device.command('send 01 a0 ff 00');
    const got = await until('the chunk on the page', async () => {
      const r = await session.run<{ bytes: number[] }[]>(`return window.__serial.received;`);
      return r.flatMap((p) => p.bytes).length >= 4 ? r : undefined;
    });
    expect(got.flatMap((p) => p.bytes)).toEqual([0x01, 0xa0, 0xff, 0x00]);
    for (const payload of got) expect(Object.keys(payload)).toEqual(['bytes']);
    expect(await session.run(`return window.__serial.errors;`)).toEqual([]);
  });

  it('refuses data that is not an array of bytes before anything is written', async () => {
    const before = device.received().length;
    const outcomes = await session.run<string[]>(
      `return Promise.all(args[0].map((data) => window.__QEBO_SHELL__.invoke('write_serial', { data })
         .then((v) => 'resolved ' + v, (e) => 'refused ' + e)));`,
      [[256], [-1], [1.5], 'a0', null],
    );
    for (const o of outcomes) expect(o).toMatch(/^refused .*data/);
    await new Promise((r) => setTimeout(r, 200));
    expect(device.received().length).toBe(before);
  });

  it('refuses write_serial and the serial events to a page of another origin', async () => {
    const foreign = await foreignServer([
      { command: 'write_serial', args: { data: [0xee, 0xee] } },
      { command: 'event:listen', args: { event: 'serial:received', target: 'any' } },
    ]);
    const before = device.received().length;
    try {
      const result = await session.run<{ foreign: string[]; bridge: string }>(
        `const [src] = args;
         return await new Promise((resolve) => {
           addEventListener('message', (m) => m.data && m.data.foreign && resolve(m.data));
           const f = document.createElement('iframe');
           f.src = src;
           document.body.appendChild(f);
         });`,
        `${foreign.origin}/`,
      );
      expect(result.bridge).toBe('undefined');
      expect(result.foreign).toHaveLength(2);
      for (const r of result.foreign) expect(r).toMatch(/^refused /);
      await new Promise((r) => setTimeout(r, 300));
      expect(device.received().length).toBe(before);
    } finally {
      foreign.close();
    }
  });
});
