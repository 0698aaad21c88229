// The Debian package as a venue gets it: built by scripts/package.sh for a stand-in back end on a
// port the kernel gave it, checked by the desktop-entry and AppStream validators and lintian,
// installed with dpkg into a fresh root of its own, the installed program started in a real
// window and signed in through that window with the keyboard, then removed with dpkg.
//
// The root is a folder with an empty dpkg database (`dpkg --root`), never the machine's own: a
// fresh root holds nothing an earlier install left, and runs on one machine never install over
// or remove one another's program. Without root rights dpkg cannot install there, and the
// package's files are unpacked (`dpkg-deb -x`) instead; the removal is then not checked.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';
import { makeHome, Program, until, x } from '../desktop/lib/program';

const run = promisify(execFile);
const ROOT_DIR = path.resolve(__dirname, '../..');
const PACKAGE_DIR = process.env.QEBO_PACKAGE_TEST_DIR ?? path.join(ROOT_DIR, 'build-package-test');
const AS_ROOT = process.getuid?.() === 0;

/** The version of the CMake project, where the program's identity is written. */
function projectVersion(): string {
  const cmake = readFileSync(path.join(ROOT_DIR, 'CMakeLists.txt'), 'utf8');
  return /project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)/.exec(cmake)![1];
}

/** A command's exit status and everything it wrote, whatever the status. */
async function outcome(cmd: string, args: string[], env?: NodeJS.ProcessEnv) {
  try {
    const { stdout, stderr } = await run(cmd, args, { encoding: 'utf8', env, maxBuffer: 64 << 20 });
    return { code: 0, out: stdout + stderr, stdout };
  } catch (e: any) {
    if (typeof e.code !== 'number') throw e; // not started at all
    return { code: e.code as number, out: `${e.stdout ?? ''}${e.stderr ?? ''}`, stdout: String(e.stdout ?? '') };
  }
}

/** Every file (not folder) below `dir`, as absolute paths inside it ("/usr/bin/x"). */
function filesBelow(dir: string, base = dir): string[] {
  if (!existsSync(dir)) return [];
  const out: string[] = [];
  for (const entry of readdirSync(dir)) {
    const full = path.join(dir, entry);
    if (statSync(full).isDirectory()) out.push(...filesBelow(full, base));
    else out.push('/' + path.relative(base, full));
  }
  return out.sort();
}

/** Width and height from a PNG's header. */
function pngSize(file: string): [number, number] {
  const data = readFileSync(file);
  expect(data.subarray(1, 4).toString('latin1')).toBe('PNG');
  return [data.readUInt32BE(16), data.readUInt32BE(20)];
}

/** The lintian tags that README.md names as what lintian still says, each with its reason. */
function warningsNamedInReadme(): Set<string> {
  const readme = readFileSync(path.join(ROOT_DIR, 'README.md'), 'utf8');
  const start = readme.indexOf('### What lintian says');
  expect(start, 'README.md has a section "What lintian says"').toBeGreaterThan(0);
  const rest = readme.slice(start + 4);
  const end = rest.search(/\n#{1,3} /);
  const section = end < 0 ? rest : rest.slice(0, end);
  return new Set([...section.matchAll(/^- `([a-z0-9-]+)`/gm)].map((m) => m[1]));
}

/** A session bus of the test's own, so the program never meets another run's instance. */
async function privateSessionBus(): Promise<{ address: string; proc: ChildProcess }> {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  proc.stdout!.on('data', (d) => (text += d));
  const address = await until('the session bus', async () => text.includes('\n') && text.trim(), 10_000);
  return { address, proc };
}

/** Screen contents of a window: a digest of its pixels and how many colours they hold. */
async function pixels(wid: string): Promise<{ digest: string; colours: number }> {
  const [digest, colours] = (await x('import', '-silent', '-window', wid, '-format', '%# %k', 'info:')).trim().split(' ');
  return { digest, colours: Number(colours) };
}

describe('the Debian package', () => {
  let backend: { url: string; port: number; close(): Promise<void> };
  let deb = '';
  const unpacked = mkdtempSync(path.join(tmpdir(), 'qebo-deb-'));
  const root = mkdtempSync(path.join(tmpdir(), 'qebo-root-'));
  let listed: string[] = [];

  const requests = async (p: string): Promise<any[]> =>
    (await fetch(`${backend.url}/__control/requests?path=${encodeURIComponent(p)}`)).json() as Promise<any[]>;

  beforeAll(async () => {
    // The back end listens first, on a port no other run can take meanwhile; the page is built
    // for it, as a venue's package is built for its back end.
    backend = await startBackend({ port: 0 });
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      QEBO_PACKAGE_DIR: PACKAGE_DIR,
      VITE_API_BASE_URL: `http://127.0.0.1:${backend.port}/api`,
      VITE_SOCKET_URL: `ws://127.0.0.1:${backend.port}/socket`,
    };
    delete env.VITE_LOGIN_ACCOUNT;
    delete env.VITE_LOGIN_PASSWORD;
    const built = await outcome('bash', [path.join(ROOT_DIR, 'scripts/package.sh')], env);
    if (built.code !== 0) throw new Error(`scripts/package.sh failed (${built.code}):\n${built.out.slice(-4000)}`);
    deb = built.stdout.trim().split('\n').pop()!;
    expect(deb).toMatch(/\.deb$/);
    await run('dpkg-deb', ['-x', deb, unpacked]);
    listed = (await x('dpkg-deb', '-c', deb))
      .split('\n')
      .filter((l) => l.startsWith('-'))
      .map((l) => l.slice(l.indexOf('./') + 1))
      .sort();
  }, 1_800_000);

  afterAll(async () => {
    await backend?.close();
    rmSync(unpacked, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  it('holds the program, its desktop entry, AppStream file, icons, man page and documentation, nothing of the tests', () => {
    const id = 'com.qebo.dev';
    const sizes = [16, 24, 32, 48, 64, 128, 256];
    expect(listed).toEqual(
      [
        '/usr/bin/qebo-client',
        `/usr/share/applications/${id}.desktop`,
        `/usr/share/metainfo/${id}.metainfo.xml`,
        `/usr/share/icons/hicolor/scalable/apps/${id}.svg`,
        ...sizes.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/${id}.png`),
        '/usr/share/man/man1/qebo-client.1.gz',
        '/usr/share/doc/qebo-client/copyright',
        '/usr/share/doc/qebo-client/changelog.gz',
      ].sort(),
    );
    for (const s of sizes) expect(pngSize(path.join(unpacked, `usr/share/icons/hicolor/${s}x${s}/apps/${id}.png`))).toEqual([s, s]);
    expect(readFileSync(path.join(unpacked, `usr/share/icons/hicolor/scalable/apps/${id}.svg`))).toEqual(
      readFileSync(path.join(ROOT_DIR, 'icons/icon.svg')),
    );
  });

  it("carries the project's version and its Depends from the program's shared libraries", async () => {
    const field = async (name: string) => (await x('dpkg-deb', '-f', deb, name)).trim();
    const version = projectVersion();
    expect(await field('Package')).toBe('qebo-client');
    expect(await field('Version')).toBe(version);
    expect(JSON.parse(readFileSync(path.join(ROOT_DIR, 'package.json'), 'utf8')).version).toBe(version);
    expect(await field('Maintainer')).toMatch(/^.+ <[^@\s]+@[^@\s]+>$/);
    expect(await field('Section')).toBe('misc');
    expect(await field('Description')).toMatch(/billing/);
    const depends = (await field('Depends')).split(/,\s*/).map((d) => d.split(' ')[0]);
    for (const lib of ['libc6', 'libstdc++6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsoup-3.0-0', 'libglib2.0-0', 'libbrotli1'])
      expect(depends).toContain(lib);
    const metainfo = readFileSync(path.join(unpacked, 'usr/share/metainfo/com.qebo.dev.metainfo.xml'), 'utf8');
    expect(metainfo).toMatch(new RegExp(`<release version="${version.replace(/\./g, '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"/>`));
  });

  it('has a desktop entry and an AppStream file that their validators pass without a word', async () => {
    const desktop = path.join(unpacked, 'usr/share/applications/com.qebo.dev.desktop');
    const entry = await outcome('desktop-file-validate', [desktop]);
    expect({ code: entry.code, out: entry.out }).toEqual({ code: 0, out: '' });
    const text = readFileSync(desktop, 'utf8');
    for (const line of ['Name[zh_CN]=栖木计费系统', 'Icon=com.qebo.dev', 'StartupWMClass=com.qebo.dev', 'Exec=qebo-client'])
      expect(text.split('\n')).toContain(line);
    expect(text).toMatch(/^Categories=.*\b(Office|Finance)\b/m);
    const appstream = await outcome('appstreamcli', [
      'validate',
      '--no-net',
      '--pedantic',
      '--no-color',
      path.join(unpacked, 'usr/share/metainfo/com.qebo.dev.metainfo.xml'),
    ]);
    expect(appstream.code, appstream.out).toBe(0);
    expect(appstream.out.trim()).toBe('✔ Validation was successful.');
  });

  it('gets no error from lintian, and each warning or note it gives is named in README.md with its reason', async () => {
    const lint = await outcome('lintian', ['--no-cfg', '--display-info', deb]);
    const tags = lint.out
      .split('\n')
      .map((l) => /^([EWIXPO]): [^:]+: (\S+)/.exec(l))
      .filter((m): m is RegExpExecArray => m !== null);
    expect(tags.filter((m) => m[1] === 'E').map((m) => m[0]), lint.out).toEqual([]);
    const said = new Set(tags.map((m) => m[2]));
    const named = warningsNamedInReadme();
    expect([...said].filter((t) => !named.has(t)), lint.out).toEqual([]);
    // What README.md names is what lintian still says, not an old list.
    expect([...named].filter((t) => !said.has(t)), lint.out).toEqual([]);
  }, 600_000);

  it('installs into a fresh root with dpkg', async () => {
    if (AS_ROOT) {
      for (const d of ['var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers', 'var/log']) mkdirSync(path.join(root, d), { recursive: true });
      for (const f of ['var/lib/dpkg/status', 'var/lib/dpkg/available']) writeFileSync(path.join(root, f), '');
      // The program's libraries are the machine's, outside this root: their packages are not in it.
      const installed = await outcome('dpkg', ['--root', root, '--log', path.join(root, 'var/log/dpkg.log'), '--force-depends', '--force-script-chrootless', '-i', deb]);
      expect(installed.code, installed.out).toBe(0);
      expect((await x('dpkg', '--root', root, '-L', 'qebo-client')).split('\n').filter((f) => listed.includes(f)).sort()).toEqual(listed);
    } else {
      await run('dpkg-deb', ['-x', deb, root]);
    }
    const usr = filesBelow(path.join(root, 'usr')).map((f) => '/usr' + f);
    expect(usr).toEqual(listed);
  });

  /** The installed program, as the desktop starts it from its entry, in a home and on a session bus of its own. */
  async function withInstalledProgram(body: (program: Program, wid: string) => Promise<void>) {
    const home = makeHome();
    const bus = await privateSessionBus();
    let program: Program | undefined;
    try {
      const env = {
        ...home.env,
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        NO_AT_BRIDGE: '1',
        // The installed program finds its icon and desktop entry in the root's data folder.
        XDG_DATA_DIRS: `${path.join(root, 'usr/share')}:/usr/local/share:/usr/share`,
      };
      program = new Program(path.join(root, 'usr/bin/qebo-client'), env);
      await body(program, await program.window());
    } finally {
      program?.kill();
      bus.proc.kill('SIGTERM');
      home.dispose();
    }
  }

  it('starts the installed program and signs in through its window, typed as staff type', async () => {
    await withInstalledProgram(async (program, wid) => {
      // The login screen is drawn once the window's pixels hold a picture and stop changing.
      let last = '';
      await until(
        'the login screen to be drawn',
        async () => {
          const now = await pixels(wid);
          const settled = now.colours > 64 && now.digest === last;
          last = now.digest;
          return settled;
        },
        60_000,
      );
      expect(await requests('/admin/login')).toEqual([]);
      await x('xdotool', 'windowactivate', '--sync', wid);
      // The login screen opens with the account field focused; Enter in the password sends the form.
      await x('xdotool', 'type', '--clearmodifiers', '--delay', '40', 'demo');
      await x('xdotool', 'key', '--clearmodifiers', 'Tab');
      await x('xdotool', 'type', '--clearmodifiers', '--delay', '40', 'demo123');
      await x('xdotool', 'key', '--clearmodifiers', 'Return');

      const [login] = await until('the login request', async () => {
        const got = await requests('/admin/login');
        return got.length > 0 && got;
      });
      expect(login.method).toBe('POST');
      expect(login.body).toMatchObject({ account: 'demo', password: 'demo123' });
      // Signed in: the page asks for the profile with the token the login gave it.
      const [profile] = await until('the signed-in profile request', async () => {
        const got = await requests('/admin/profile');
        return got.length > 0 && got;
      });
      expect(profile.headers.token || profile.headers.authorization).toMatch(/tok-[0-9a-f]{24}/);

      await x('xdotool', 'windowactivate', '--sync', wid);
      await x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
      expect(await program.exited).toEqual({ code: 0, signal: null });
    });
  });

  it("has a window whose class is the desktop entry's StartupWMClass, so the desktop matches the two", async () => {
    const startupClass = /^StartupWMClass=(.*)$/m.exec(
      readFileSync(path.join(root, 'usr/share/applications/com.qebo.dev.desktop'), 'utf8'),
    )![1];
    await withInstalledProgram(async (_program, wid) => {
      const wmClass = /= "(.*)", "(.*)"/.exec(await x('xprop', '-id', wid, 'WM_CLASS'));
      expect(wmClass?.slice(1)).toEqual([startupClass, startupClass]);
    });
  });

  it.runIf(AS_ROOT)('is removed with dpkg -r, every file it installed with it', async () => {
    const removed = await outcome('dpkg', ['--root', root, '--log', path.join(root, 'var/log/dpkg.log'), '--force-script-chrootless', '-r', 'qebo-client']);
    expect(removed.code, removed.out).toBe(0);
    for (const f of listed) expect(existsSync(path.join(root, f)), f).toBe(false);
    // Nothing but dpkg's own records is left in the root.
    expect(filesBelow(root).filter((f) => !f.startsWith('/var/lib/dpkg/') && !f.startsWith('/var/log/'))).toEqual([]);
    expect(existsSync(path.join(root, 'usr'))).toBe(false);
  });
});
