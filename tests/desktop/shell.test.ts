// The page bridge of the real program (test executable) in its window "main", driven through
// WebDriver: origin, admission of commands, events, callers that are not our page, and website
// data that outlives a restart.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Driver, makeHome, Session, until, foreignServer } from './lib/program';

type Outcome = { ok: unknown } | { refused: string };

async function pageReady(session: Session): Promise<string> {
  return until('the page and its bridge', async () => {
    const state = await session.run<{ ready: boolean; origin: string }>(
      `return { ready: document.readyState === 'complete' && !!window.__QEBO_SHELL__, origin: location.origin };`,
    );
    return state.ready ? state.origin : undefined;
  });
}

describe('the window "main" and its page bridge', () => {
  const home = makeHome();
  let driver: Driver;
  let session: Session;
  let origin: string;

  beforeAll(async () => {
    driver = await Driver.start(home.env);
    session = await driver.session();
    origin = await pageReady(session);
  });
  afterAll(async () => {
    await session?.closeWindow();
    await session?.end();
    driver?.stop();
    home.dispose();
  });

  it('loads the page from the program’s own loopback origin', async () => {
    expect(origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(await session.url()).toMatch(new RegExp(`^${origin}/`));
    const page = await session.run<{ scripts: string[]; styles: string[]; shell: unknown; served: number[] }>(`
      const scripts = [...document.scripts].map((s) => s.src).filter(Boolean);
      const styles = [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href);
      const served = await Promise.all(['/', '/index.html', scripts[0]].map(async (u) => (await fetch(u)).status));
      return { scripts, styles, served, shell: window.__QEBO_SHELL__.isDesktopShell };`);
    expect(page.shell).toBe(true);
    expect(page.scripts.length).toBeGreaterThan(0);
    for (const url of [...page.scripts, ...page.styles]) expect(url.startsWith(`${origin}/assets/`)).toBe(true);
    expect(page.served).toEqual([200, 200, 200]);
  });

  it('admits listed built-in commands, refuses the rest, and hands own commands to the router', async () => {
    const cases: [string, unknown, Outcome][] = [
      ['app:name', {}, { ok: 'qebo-client' }],
      ['app:version', {}, { ok: '1.0.0' }],
      ['app:identifier', {}, { ok: 'com.qebo.dev' }],
      ['window:title', {}, { ok: '栖木计费系统' }],
      ['window:is_decorated', {}, { ok: true }],
      ['window:get_all_windows', {}, { ok: ['main'] }],
      ['window:set_title', { title: 'x' }, { refused: 'Command window:set_title is not permitted for window "main"' }],
      ['window:close', {}, { refused: 'Command window:close is not permitted for window "main"' }],
      ['tray:new', {}, { refused: 'Command tray:new is permitted but this shell does not provide it' }],
      ['write_seria', { data: [1] }, { refused: 'Command write_seria not found' }],
      ['Write_serial', { data: [1] }, { refused: 'Command Write_serial not found' }],
      ['event:listen', { event: 'bad name' }, { refused: expect.stringContaining('Command event:listen: argument event') }],
    ];
    const results = await session.run<Outcome[]>(
      `const [cases] = args;
       return Promise.all(cases.map(([c, a]) => window.__QEBO_SHELL__.invoke(c, a).then(
         (ok) => ({ ok }), (e) => ({ refused: typeof e === 'string' ? e : 'not a text: ' + e }))));`,
      cases.map(([c, a]) => [c, a]),
    );
    expect(results).toEqual(cases.map(([, , outcome]) => outcome));
    // The refused title change changed nothing.
    expect(await session.run(`return document.title;`)).not.toBe('x');
  });

  it('delivers events to listeners in the order emitted, and none after unlisten', async () => {
    const got = await session.run<{ id: unknown; first: unknown[]; targeted: unknown[]; after: unknown[]; marker: unknown[] }>(`
      const shell = window.__QEBO_SHELL__;
      const seen = [];
      const marker = [];
      let wake = () => {};
      const unlisten = await shell.listen('serial:received', (e) => (seen.push([e.event, e.payload]), wake()));
      await shell.listen('test:marker', (e) => (marker.push(e.payload), wake()));
      // resolves once the list holds count events; every listener call checks again
      const heard = (list, count) => new Promise((resolve) => {
        wake = () => list.length >= count && resolve();
        wake();
      });
      for (let i = 0; i < 50; i++) shell.emit('serial:received', { bytes: [i % 256] });
      await shell.invoke('event:emit', { event: 'serial:error', payload: { error: 'x' } });
      await heard(seen, 50);
      const first = seen.splice(0);
      await shell.invoke('event:emit_to', { target: 'main', event: 'serial:received', payload: { bytes: [1] } });
      await shell.invoke('event:emit_to', { target: 'elsewhere', event: 'serial:received', payload: { bytes: [2] } });
      await heard(seen, 2);
      const targeted = seen.splice(0);
      await unlisten();
      await shell.emit('serial:received', { bytes: [3] });
      // Events arrive in the order emitted: once the marker sent after it is heard, an event
      // for the ended listener would have come.
      await shell.emit('test:marker', 'after');
      await heard(marker, 1);
      return { id: typeof unlisten, first, targeted, after: seen, marker };`);
    expect(got.id).toBe('function');
    expect(got.first).toEqual(Array.from({ length: 50 }, (_, i) => ['serial:received', { bytes: [i] }]));
    // A listener for any target hears an event sent to any window.
    expect(got.targeted).toEqual([
      ['serial:received', { bytes: [1] }],
      ['serial:received', { bytes: [2] }],
    ]);
    expect(got.marker).toEqual(['after']);
    expect(got.after).toEqual([]);
  });

  it('refuses messages that do not come from the bridge of the top-level document', async () => {
    const foreign = await foreignServer([
      { command: 'app:name', args: {} },
      { command: 'event:listen', args: { event: 'serial:received' } },
      { command: 'write_serial', args: { data: [1] } },
    ]);
    try {
      const result = await session.run<{ direct: string; frame: { foreign: string[]; bridge: string } }>(
        `const [src] = args;
         const direct = await window.webkit.messageHandlers.qebo
           .postMessage(JSON.stringify({ command: 'app:name', args: {} }))
           .then((v) => 'resolved ' + v, (e) => 'refused ' + e.message);
         const frame = await new Promise((resolve) => {
           addEventListener('message', (m) => m.data && m.data.foreign && resolve(m.data));
           const f = document.createElement('iframe');
           f.src = src;
           document.body.appendChild(f);
         });
         return { direct, frame };`,
        `${foreign.origin}/`,
      );
      const refusal = (c: string) =>
        `refused Command ${c} refused: only the application's own page in its main window may call the shell`;
      expect(result.direct).toBe(refusal('app:name'));
      expect(result.frame.bridge).toBe('undefined');
      expect(result.frame.foreign).toEqual([refusal('app:name'), refusal('event:listen'), refusal('write_serial')]);
    } finally {
      foreign.close();
      await session.navigate(`${origin}/index.html`);
      await pageReady(session);
    }
  });

  it('refuses a message nested past its bound, from the top document and from another site’s frame, and goes on', async () => {
    // Far deeper than a thread's stack survives when a message is followed by recursion.
    const depth = 300_000;
    const deep = (command: string) => `{"command":"${command}","args":${'['.repeat(depth)}${']'.repeat(depth)}}`;
    const foreign = await foreignServer([], [deep('x'), deep('write_serial')]);
    try {
      const result = await session.run<{ direct: string; bridged: string; shallow: unknown; frame: { foreign: string[] } }>(
        `const [src, deepText] = args;
         const outcome = (p) => p.then((v) => 'resolved ' + v, (e) => 'refused ' + (typeof e === 'string' ? e : e.message));
         // The top document without the secret, as any script of the page could post it.
         const direct = await outcome(window.webkit.messageHandlers.qebo.postMessage(deepText));
         // The page's own bridge, with the secret: past the bound too, though far less deep.
         let nested = 1;
         for (let i = 0; i < 100; i++) nested = [nested];
         const bridged = await outcome(window.__QEBO_SHELL__.invoke('app:name', nested));
         let shallow = 1;
         for (let i = 0; i < 10; i++) shallow = [shallow];
         shallow = await window.__QEBO_SHELL__.invoke('app:name', shallow);
         const frame = await new Promise((resolve) => {
           addEventListener('message', (m) => m.data && m.data.foreign && resolve(m.data));
           const f = document.createElement('iframe');
           f.src = src;
           document.body.appendChild(f);
         });
         return { direct, bridged, shallow, frame };`,
        `${foreign.origin}/`,
        deep('app:name'),
      );
      const refusal = 'refused Shell message refused: nested deeper than 64 levels';
      expect(result.direct).toBe(refusal);
      expect(result.bridged).toBe(refusal);
      expect(result.shallow).toBe('qebo-client');
      expect(result.frame.foreign).toEqual([refusal, refusal]);
      // The program lives on and answers its page.
      expect(await session.run(`return window.__QEBO_SHELL__.invoke('app:name');`)).toBe('qebo-client');
    } finally {
      foreign.close();
      await session.navigate(`${origin}/index.html`);
      await pageReady(session);
    }
  });

  it('keeps the main frame on its own origin: local files and other sites are refused', async () => {
    const foreign = await foreignServer([]);
    try {
      // A refused navigation never finishes loading: WebDriver gives up on it after this.
      await session.timeouts({ pageLoad: 3000 });
      const mark = `stays-${Date.now()}`;
      await session.run(`window.__stayMark = args[0];`, mark);
      const targets = ['file:///etc/hostname', 'file:///', `${foreign.origin}/top`];
      for (const target of targets) {
        // Asked for by the page itself, by a link that wants a new window, and by the browser
        // controls (WebDriver) as a user's address would be.
        await session.run(`location.href = args[0];`, target);
        await session.run(
          `const a = document.createElement('a'); a.href = args[0]; a.target = '_blank';
           document.body.appendChild(a); a.click(); a.remove();`,
          target,
        );
        await session.navigate(target).catch(() => undefined);
        await new Promise((r) => setTimeout(r, 700));
        const state = await session.run<{ origin: string; mark: unknown; name: unknown }>(
          `return { origin: location.origin, mark: window.__stayMark,
                    name: await window.__QEBO_SHELL__.invoke('app:name') };`,
        );
        expect(state, target).toEqual({ origin, mark, name: 'qebo-client' });
      }
      // Still one window.
      expect(await session.run(`return window.__QEBO_SHELL__.invoke('window:get_all_windows');`)).toEqual(['main']);
    } finally {
      foreign.close();
      await session.timeouts({ pageLoad: 300_000 });
    }
  });
});

describe('website data of the page', () => {
  it('keeps local storage, IndexedDB and cache storage written by the page across a restart', async () => {
    const home = makeHome();
    const driver = await Driver.start(home.env);
    const mark = `mark-${Date.now()}-${Math.random()}`;
    const sessions: Session[] = [];
    try {
      const first = await driver.session();
      sessions.push(first);
      const origin = await pageReady(first);
      const cacheName = await first.run<string>(
        `const [mark] = args;
         localStorage.setItem('qebo_desktop_probe', mark);
         await new Promise((resolve, reject) => {
           const open = indexedDB.open('qebo_desktop_probe', 1);
           open.onupgradeneeded = () => open.result.createObjectStore('marks');
           open.onerror = () => reject(open.error);
           open.onsuccess = () => {
             const tx = open.result.transaction('marks', 'readwrite');
             tx.objectStore('marks').put(mark, 'mark');
             tx.oncomplete = () => (open.result.close(), resolve());
             tx.onerror = () => reject(tx.error);
           };
         });
         // The page's service worker, as it activates, deletes every cache but its own and every
         // entry of its own that its build does not list. "ready" comes as activation starts, so
         // wait until it has ended; after that the worker deletes nothing until a new build.
         const worker = (await navigator.serviceWorker.ready).active;
         if (worker.state !== 'activated') {
           await new Promise((resolve) =>
             worker.addEventListener('statechange', () => worker.state === 'activated' && resolve()));
         }
         const name = 'qebo_desktop_probe';
         await (await caches.open(name)).put('/__probe', new Response(mark));
         return name;`,
        mark,
      );
      await first.closeWindow();
      await first.end();
      sessions.pop();

      const second = await driver.session();
      sessions.push(second);
      expect(await pageReady(second)).toBe(origin);
      const kept = await second.run(
        `
        const local = localStorage.getItem('qebo_desktop_probe');
        const stored = await new Promise((resolve, reject) => {
          const open = indexedDB.open('qebo_desktop_probe', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('marks');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const get = open.result.transaction('marks').objectStore('marks').get('mark');
            get.onsuccess = () => (open.result.close(), resolve(get.result ?? null));
            get.onerror = () => reject(get.error);
          };
        });
        const cached = await (await caches.open(args[0])).match('/__probe');
        return { local, stored, cached: cached ? await cached.text() : null };`, cacheName);
      expect(kept).toEqual({ local: mark, stored: mark, cached: mark });
    } finally {
      // A failed check leaves its window open: the driver's end alone does not always end the
      // program, and a window left on the display would stand in the next tests' way.
      for (const session of sessions) await session.closeWindow().then(() => session.end()).catch(() => {});
      driver.stop();
      home.dispose();
    }
  });
});

