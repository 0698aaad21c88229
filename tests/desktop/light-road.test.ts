// The whole light road in the real program: the stand-in back end pushes "dimmer" commands over
// the socket, the signed-in page carries each to the stand-in light controller on a
// pseudo-terminal through write_serial, and the back end receives one "dimmer_status" per command.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BUILD_DIR, Driver, makeHome, pageBackendArgs, Session, until } from './lib/program';
// @ts-expect-error plain JavaScript helper shared with the benchmark
import { SerialDevice, toHex } from './lib/serial-device.mjs';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';

interface Backend {
  url: string;
  api: { push(data: unknown): number; sockets(): unknown[] };
  close(): Promise<void>;
}

async function frames(backend: Backend): Promise<any[]> {
  return (await fetch(`${backend.url}/__control/frames`)).json();
}

async function statusReplies(backend: Backend): Promise<any[]> {
  return (await frames(backend)).map((f) => f.data).filter((d) => d && d.type === 'dimmer_status');
}

/** Signs in through the login form, as staff do. */
async function signIn(driver: Driver, session: Session, account: string, password: string): Promise<void> {
  const base = `/session/${session.id}`;
  const find = async (css: string) => {
    const found = await until(`element ${css}`, () =>
      driver.call('POST', `${base}/element`, { using: 'css selector', value: css }).catch(() => undefined),
    );
    return Object.values(found as Record<string, string>)[0];
  };
  const type = async (css: string, text: string) => {
    const el = await find(css);
    await driver.call('POST', `${base}/element/${el}/value`, { text });
  };
  await type('input[placeholder="请输入账号"]', account);
  await type('input[placeholder="请输入密码"]', password);
  await driver.call('POST', `${base}/element/${await find('button.login-submit')}/click`, {});
}

describe('light commands through the real program', () => {
  const home = makeHome();
  let backend: Backend;
  let device: SerialDevice;
  let driver: Driver;
  let session: Session;
  let seq = 0;

  const pushDimmer = (com: string, mode = 'COM') => {
    const id = `cmd-${++seq}`;
    backend.api.push({ type: 'dimmer', data: { id, com, mode, dimmerId: 3, channel: 1 } });
    return id;
  };

  beforeAll(async () => {
    backend = await startBackend({ port: 0, demo: true });
    device = new SerialDevice(BUILD_DIR);
    await device.ready();
    driver = await Driver.start(home.env);
    session = await driver.session([...device.args, ...pageBackendArgs(backend.url)]);
    await until('the login screen', async () => (await session.url()).includes('/login'));
    await signIn(driver, session, 'demo', 'demo123');
    await until('the table floor', async () => (await session.url()).endsWith('/overview'));
    await until('the page socket', async () => backend.api.sockets().length > 0);
    // The light controller subscribes just after the socket opens, and a command pushed before
    // that is not seen: push warm-up commands until one is answered, then let them all finish.
    await device.control('answer');
    const warm: string[] = [];
    const first = await until('the light controller', async () => {
      warm.push(pushDimmer('a0 00 00 a0'));
      await new Promise((r) => setTimeout(r, 300));
      const answered = new Set((await statusReplies(backend)).map((d) => d.data.id));
      const at = warm.findIndex((id) => answered.has(id));
      return at >= 0 ? at + 1 : undefined;
    });
    // commands pushed after the first answered one are all queued: wait for their replies
    await until('the warm-up replies', async () => {
      const answered = new Set((await statusReplies(backend)).map((d) => d.data.id));
      return warm.slice(first - 1).every((id) => answered.has(id));
    });
  });

  afterAll(async () => {
    await session?.closeWindow();
    await session?.end();
    driver?.stop();
    await device?.stop();
    await backend?.close();
    home.dispose();
  });

  it('writes each command to the device in order and answers each with the device reply', async () => {
    await device.control('answer');
    const before = device.received().length;
    const sent = [
      ['a0 01 01 a2', [0xa0, 0x01, 0x01, 0xa2]],
      ['A0 02 00 A2', [0xa0, 0x02, 0x00, 0xa2]],
      ['ON', [0x4f, 0x4e]],
    ] as const;
    const ids = [pushDimmer(sent[0][0]), pushDimmer(sent[1][0]), pushDimmer(sent[2][0], 'COM_ASCII')];
    const replies = await until('three replies', async () => {
      const r = (await statusReplies(backend)).filter((d) => ids.includes(d.data.id));
      return r.length >= 3 ? r : undefined;
    });
    expect(device.received().slice(before)).toEqual(sent.flatMap(([, bytes]) => bytes));
    expect(replies.map((r) => r.data.id)).toEqual(ids);
    replies.forEach((r, i) => {
      expect(r.data).toMatchObject({ ok: true, error: '', response: toHex([...sent[i][1]]), dimmerId: 3, channel: 1 });
      expect(r.time).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    });
  });

  it('gives an answer that comes in two chunks to one command, every byte in order', async () => {
    // The page's own view of the chunks, beside the controller's listener: bytes and the page's
    // clock at each one.
    await session.run(
      `window.__chunks = [];
       window.__endChunks = await window.__QEBO_SHELL__.listen('serial:received',
         (e) => window.__chunks.push({ at: performance.now(), bytes: e.payload.bytes }));`,
    );
    await device.control('split a001 ff');
    const id = pushDimmer('a0 05 00 a5');
    const reply = await until('the reply', async () => (await statusReplies(backend)).find((d) => d.data.id === id));
    // Every byte the device wrote reaches the page, in order (a chunk that comes after the reply
    // is waited for too, so that it cannot fall to the next command).
    const chunks = await until('the whole answer at the page', async () => {
      const got = await session.run<{ at: number; bytes: number[] }[]>(`return window.__chunks;`);
      return got.flatMap((c) => c.bytes).length >= 3 ? got : undefined;
    });
    await session.run(`await window.__endChunks();`);
    expect(chunks.flatMap((c) => c.bytes)).toEqual([0xa0, 0x01, 0xff]);
    // The reply joins the chunks from the first on while each came within the quiet gap of the
    // one before. How the two writes 2 ms apart arrive (as one chunk, as two close together, or
    // apart after a busy machine's pause) is the machine's: a chunk that came well inside the gap
    // (a timer never fires early) must be in the reply, one that came after a longer pause may
    // be left out. The joining rule itself is proven on simulated time.
    const joined = chunks.map((_, i) => toHex(chunks.slice(0, i + 1).flatMap((c) => c.bytes)));
    const quietGapMs = 20; // answerQuietGapMs of web/light/controller.ts, which loads only in a page
    let mustJoin = 1;
    while (mustJoin < chunks.length && chunks[mustJoin].at - chunks[mustJoin - 1].at < quietGapMs - 5) mustJoin++;
    expect(reply.data).toMatchObject({ ok: true, error: '' });
    expect(joined.slice(mustJoin - 1), `chunks ${JSON.stringify(chunks)}`).toContain(reply.data.response);
  });

  it('answers "响应超时" when the device stays silent', async () => {
    await device.control('silent');
    const id = pushDimmer('a0 03 01 a4');
    const reply = await until(
      'the time-out reply',
      async () => (await statusReplies(backend)).find((d) => d.data.id === id),
      10_000,
    );
    expect(reply.data).toMatchObject({ ok: false, response: '', error: '响应超时' });
  });

  it('reports an unplugged device and carries commands again after it is plugged back', async () => {
    await device.control('silent');
    const rx = device.received().length;
    const inFlight = pushDimmer('a0 04 01 a5');
    await device.until('the command at the device', () => device.received().length >= rx + 4);
    await device.control('unplug');
    const failed = await until('the error reply', async () =>
      (await statusReplies(backend)).find((d) => d.data.id === inFlight),
    );
    expect(failed.data.ok).toBe(false);
    expect(failed.data.error).not.toBe('');
    expect(failed.data.error).not.toBe('响应超时');

    await device.control('plug');
    await device.control('answer 5a');
    // the monitor finds the device again within its 5 s round; the command waits for the link
    const id = pushDimmer('a0 06 01 a7');
    const reply = await until(
      'the reply after replugging',
      async () => (await statusReplies(backend)).find((d) => d.data.id === id),
      30_000,
    );
    expect(reply.data).toMatchObject({ ok: true, response: '5a', error: '' });
  });
});
