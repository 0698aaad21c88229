// One run per user, one origin: the real program as a GtkApplication by its identifier (its
// window's class is that identifier), a second start on the same session bus brings the running
// window to the front and ends with 0; without a session bus every start runs as its own. And a
// usual port held by another program: the page says so in a lasting line at the top of the
// window, and the log says so too.
import { afterEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import path from 'node:path';
import {
  Driver,
  logLines,
  makeHome,
  netState,
  Program,
  PROGRAM,
  Session,
  SessionBus,
  TITLE,
  until,
  windowsOf,
  x,
} from './lib/program';

const IDENTIFIER = 'com.qebo.dev';

/** Visible top-level windows titled as ours on this display (the tests' own display). */
async function ourWindows(): Promise<string[]> {
  try {
    return (await x('xdotool', 'search', '--onlyvisible', '--name', `^${TITLE}$`)).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

async function activeWindow(): Promise<string> {
  const out = await x('xprop', '-root', '_NET_ACTIVE_WINDOW');
  const id = /window id # (0x[0-9a-f]+)/i.exec(out)?.[1];
  return id ? String(Number.parseInt(id, 16)) : '';
}

const cleanups: (() => void | Promise<void>)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

describe('one run per session bus', () => {
  it('a second start brings the running window to the front and ends with 0; one window stays', async () => {
    const home = makeHome();
    cleanups.push(() => home.dispose());
    const bus = await SessionBus.start(home.dir);
    cleanups.push(() => bus.stop());
    const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address };

    const first = new Program(PROGRAM, env);
    cleanups.push(() => first.kill());
    const wid = await first.window();

    // Staff left it minimized and start it again from the menu.
    await x('xdotool', 'windowminimize', wid);
    await until('the window minimized', async () => (await netState(wid)).includes('_NET_WM_STATE_HIDDEN'));

    const second = new Program(PROGRAM, env);
    cleanups.push(() => second.kill());
    const ended = await Promise.race([second.exited, new Promise<null>((r) => setTimeout(() => r(null), 20_000))]);
    expect(ended, 'the second start ended within 20 s').toEqual({ code: 0, signal: null });
    expect(await windowsOf(second.child.pid!)).toEqual([]);

    await until('the window back in front', async () =>
      !(await netState(wid)).includes('_NET_WM_STATE_HIDDEN') && (await activeWindow()) === wid,
    );
    expect(await ourWindows()).toEqual([wid]);
    expect(first.child.exitCode).toBe(null);
    // Desktops match the window to its desktop entry by this class (X11).
    expect(await x('xprop', '-id', wid, 'WM_CLASS')).toBe(`WM_CLASS(STRING) = "${IDENTIFIER}", "${IDENTIFIER}"\n`);
    // The window of the application by that id (GTK names it on the window for the desktop).
    expect(await x('xprop', '-id', wid, '_GTK_APPLICATION_ID')).toBe(`_GTK_APPLICATION_ID(UTF8_STRING) = "${IDENTIFIER}"\n`);

    const lines = logLines(home.logFile);
    expect(lines.filter((l) => l.includes('another run of the program is open in this session'))).toHaveLength(1);
    expect(lines.filter((l) => l.includes('another start of the program: its window is brought to the front'))).toHaveLength(1);
    // The second start served nothing: one start line, one origin.
    expect(lines.filter((l) => l.includes('start: qebo-client'))).toHaveLength(1);

    first.child.kill('SIGTERM');
    expect(await first.exited).toEqual({ code: 0, signal: null });
    expect(logLines(home.logFile).filter((l) => / MESSAGE qebo-client: exit with code 0$/.test(l))).toHaveLength(2);
  });

  it('without a session bus each start runs as its own, as before', async () => {
    const home = makeHome();
    cleanups.push(() => home.dispose());
    const first = new Program(PROGRAM, home.env);
    cleanups.push(() => first.kill());
    const a = await first.window();
    const second = new Program(PROGRAM, home.env);
    cleanups.push(() => second.kill());
    const b = await second.window();
    expect(a).not.toBe(b);
    expect((await ourWindows()).sort()).toEqual([a, b].sort());
    expect(await x('xprop', '-id', b, 'WM_CLASS')).toBe(`WM_CLASS(STRING) = "${IDENTIFIER}", "${IDENTIFIER}"\n`);
  });
});

describe('the window icon', () => {
  it('comes from the icon theme by the identifier where the theme has it', async () => {
    const home = makeHome();
    cleanups.push(() => home.dispose());
    // A theme folder with the program's icon as one flat colour, ahead of the system's.
    const share = path.join(home.dir, 'share');
    for (const size of [16, 32, 48]) {
      const dir = path.join(share, 'icons', 'hicolor', `${size}x${size}`, 'apps');
      mkdirSync(dir, { recursive: true });
      execFileSync('convert', ['-size', `${size}x${size}`, 'xc:#12ab34', `PNG32:${path.join(dir, `${IDENTIFIER}.png`)}`]);
    }
    const dataDirs = process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share';
    const program = new Program(PROGRAM, { ...home.env, XDG_DATA_DIRS: `${share}:${dataDirs}` });
    cleanups.push(() => program.kill());
    const wid = await program.window();
    // _NET_WM_ICON: images one after the other, each its width, height, then ARGB per pixel.
    const values = (await x('xprop', '-id', wid, '-notype', '32c', '_NET_WM_ICON'))
      .replace(/^[^=]*=/, '')
      .split(',')
      .map((v) => Number(v.trim()));
    const images: { size: string; colours: Set<number> }[] = [];
    for (let i = 0; i + 2 <= values.length; ) {
      const [w, h] = values.slice(i, i + 2);
      images.push({ size: `${w}x${h}`, colours: new Set(values.slice(i + 2, i + 2 + w * h)) });
      i += 2 + w * h;
    }
    expect(images.length).toBeGreaterThan(0);
    for (const image of images) expect([image.size, [...image.colours]]).toEqual([image.size, [0xff12ab34]]);
  });
});

describe('the usual port held by another program', () => {
  it('shows a lasting warning line at the top of the window and logs it', async () => {
    // A plain socket holds the port the test executable takes as its usual one.
    const holder: Server = createServer();
    await new Promise<void>((r) => holder.listen(0, '127.0.0.1', () => r()));
    cleanups.push(() => new Promise<void>((r) => holder.close(() => r())));
    const usual = (holder.address() as { port: number }).port;

    const home = makeHome();
    cleanups.push(() => home.dispose());
    const driver = await Driver.start(home.env);
    cleanups.push(() => driver.stop());
    const session: Session = await driver.session(['--origin-port', String(usual)]);
    cleanups.push(async () => {
      await session.closeWindow();
      await session.end();
    });

    const warning = () =>
      session.run<{ text: string; top: number; origin: string; path: string } | null>(
        `const el = document.querySelector('.origin-warning');
         if (!el || document.readyState !== 'complete') return null;
         return { text: el.textContent.trim(), top: el.getBoundingClientRect().top, origin: location.origin, path: location.pathname };`,
      );
    const shown = await until('the warning line', warning);
    expect(new URL(shown.origin).port).not.toBe(String(usual));
    expect(shown.top).toBe(0);
    expect(shown.text).toContain(`本机端口 ${usual} 正被其他程序占用`);
    expect(shown.text).toContain(`改用端口 ${new URL(shown.origin).port}`);
    expect(shown.text).toContain('登录状态、本地表和待上传的更改');
    expect(shown.text).toContain('没有删除');

    // Lasting: still there after the page is loaded again.
    await session.navigate(`${shown.origin}/login`);
    const again = await until('the warning line after a reload', warning);
    expect(again.text).toBe(shown.text);

    const held = logLines(home.logFile).filter((l) => l.includes(`the usual port ${usual} of the page's origin is held by another program`));
    expect(held).toHaveLength(1);
    expect(held[0]).toMatch(/ WARNING qebo-client: /);
    expect(held[0]).toContain(`served on port ${new URL(shown.origin).port}`);
  });
});
