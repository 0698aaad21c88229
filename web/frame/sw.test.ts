// @vitest-environment node
// The service worker script run in a small worker scope: fake cache storage, a scripted network
// and the events the browser engine would dispatch.
import { beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const SOURCE = readFileSync(path.resolve(__dirname, '../../public/sw.js'), 'utf8');
const ORIGIN = 'http://127.0.0.1:4100';
const CACHE = 'dade-app-shell-v3';

/** A build's files as its list names them: [path, digest of the bytes]. */
type Listed = [string, string];
/** The files of the build that the worker is written for. */
const BUILD_FILES: Listed[] = [
  ['/assets/MemberView-m1.js', 'a1'],
  ['/assets/index-e1.css', 'b1'],
  ['/assets/index-e1.js', 'c1'],
  ['/assets/sql-wasm-w1.wasm', 'd1'],
  ['/index.html', 'e1'],
];

/** The worker script as the build writes it: its list of files filled in. */
function builtSource(files: Listed[]): string {
  const filled = SOURCE.replace(/\/\* build files \*\/ \{[^\n]*\};/, () => `/* build files */ ${JSON.stringify({ rev: 'test', files })};`);
  if (filled === SOURCE) throw new Error('public/sw.js has no build file list to fill');
  return filled;
}

type Answer = { status: number; body: string; type?: string } | 'fail';

class FakeCache {
  entries = new Map<string, Response>();
  constructor(private readonly net: (req: Request) => Promise<Response>) {}
  async put(key: RequestInfo, response: Response) {
    this.entries.set(keyOf(key), response);
  }
  async match(key: RequestInfo) {
    const hit = this.entries.get(keyOf(key));
    return hit ? hit.clone() : undefined;
  }
  async delete(key: RequestInfo) {
    return this.entries.delete(keyOf(key));
  }
  async keys() {
    return [...this.entries.keys()].map((url) => new Request(url));
  }
}

function typeOf(pathname: string): string {
  if (pathname.endsWith('.js')) return 'text/javascript';
  if (pathname.endsWith('.css')) return 'text/css';
  if (pathname.endsWith('.wasm')) return 'application/wasm';
  return 'text/html';
}

function keyOf(key: RequestInfo): string {
  return new URL(typeof key === 'string' ? key : key.url, ORIGIN).href;
}

let scope: ReturnType<typeof makeScope>;

function makeScope(files = BUILD_FILES) {
  const stores = new Map<string, FakeCache>();
  const network = new Map<string, Answer>();
  const listeners: Record<string, (e: any) => void> = {};
  const log: string[] = [];
  const caches = {
    async open(name: string) {
      if (!stores.has(name)) stores.set(name, new FakeCache(s.fetch));
      return stores.get(name)!;
    },
    async keys() {
      return [...stores.keys()];
    },
    async delete(name: string) {
      return stores.delete(name);
    },
    async match(key: RequestInfo, options?: { cacheName?: string }) {
      for (const [name, c] of stores) {
        if (options?.cacheName !== undefined && name !== options.cacheName) continue;
        const hit = await c.match(key);
        if (hit) return hit;
      }
      return undefined;
    },
  };
  const s = {
    stores,
    network,
    log,
    fetch: async (input: RequestInfo) => {
      const url = new URL(typeof input === 'string' ? input : input.url, ORIGIN);
      // A server of the page answers every path it holds no file for with the page itself.
      const answer = network.get(url.pathname) ?? { status: 200, body: 'net:' + url.pathname, type: typeOf(url.pathname) };
      log.push('fetch ' + url.pathname);
      if (answer === 'fail') throw new TypeError('Failed to fetch');
      const response = new Response(answer.body, { status: answer.status, headers: { 'Content-Type': answer.type ?? 'text/html' } });
      // Answers made in a test are "default" ones; the browser's own same-origin answers are "basic".
      Object.defineProperty(response, 'type', { value: 'basic' });
      return response;
    },
    self: {
      location: new URL(ORIGIN + '/sw.js'),
      addEventListener: (type: string, fn: (e: any) => void) => (listeners[type] = fn),
      skipWaiting: async () => log.push('skipWaiting'),
      clients: { claim: async () => log.push('claim') },
    },
    async dispatch(type: string, request?: Request) {
      let waited: Promise<unknown> | null = null;
      let answered: Promise<Response> | null = null;
      listeners[type]({
        request,
        waitUntil: (p: Promise<unknown>) => (waited = p),
        respondWith: (p: Promise<Response>) => (answered = p),
      });
      if (waited) await waited;
      return answered as Promise<Response> | null;
    },
  };
  new Function('self', 'caches', 'fetch', builtSource(files))(s.self, caches, s.fetch);
  return s;
}

const settle = () => new Promise((r) => setTimeout(r, 0));
/** What the store holds for a listed file (stored under its path and digest), or null. */
const stored = async (p: string, s = scope) => {
  const hit = (await s.stores.get(CACHE)?.keys())?.find((r) => new URL(r.url).pathname === p);
  return hit ? (await s.stores.get(CACHE)!.match(hit))!.text() : null;
};
/** The stored entries as path and query. */
const storedKeys = async (s = scope) => ((await s.stores.get(CACHE)?.keys()) ?? []).map((r) => new URL(r.url).pathname + new URL(r.url).search).sort();
const keysOf = (files: Listed[]) => files.map(([p, sum]) => `${p}?sum=${sum}`).sort();
/** Drops a listed file from the store. */
const forget = async (p: string) => {
  for (const r of (await scope.stores.get(CACHE)!.keys()).filter((r) => new URL(r.url).pathname === p)) await scope.stores.get(CACHE)!.delete(r.url);
};
function navigate(p: string): Request {
  const request = new Request(ORIGIN + p);
  Object.defineProperty(request, 'mode', { value: 'navigate' });
  return request;
}
const get = (p: string) => scope.dispatch('fetch', new Request(ORIGIN + p)).then((answer) => answer);

beforeEach(async () => {
  scope = makeScope();
  await scope.dispatch('install');
  scope.log.length = 0;
});

describe('install and activate', () => {
  it('stores every file of the build, skips waiting, then removes other caches and claims', async () => {
    const fresh = makeScope();
    await fresh.dispatch('install');
    expect([...fresh.stores.keys()]).toEqual([CACHE]);
    expect(await storedKeys(fresh)).toEqual(keysOf(BUILD_FILES));
    expect(await stored('/assets/index-e1.js', fresh)).toBe('net:/assets/index-e1.js');
    expect(fresh.log).toContain('skipWaiting');
    fresh.stores.set('old-shell', new FakeCache(fresh.fetch));
    await fresh.dispatch('activate');
    expect([...fresh.stores.keys()]).toEqual([CACHE]);
    expect(fresh.log.at(-1)).toBe('claim');
  });

  it.each<[string, Answer]>([
    ['fails to fetch', 'fail'],
    ['is answered 404', { status: 404, body: 'missing', type: 'text/plain' }],
    ['is answered with the page (a server without the file)', { status: 200, body: '<!doctype html>', type: 'text/html; charset=utf-8' }],
  ])('fails the install when a file of the build %s', async (_name, answer) => {
    const fresh = makeScope();
    fresh.network.set('/assets/MemberView-m1.js', answer);
    await expect(fresh.dispatch('install')).rejects.toThrow();
    expect(fresh.log).not.toContain('skipWaiting');
    expect(await stored('/assets/MemberView-m1.js', fresh)).toBeNull();
  });

  it('a page answered with something other than HTML fails the install too', async () => {
    const fresh = makeScope();
    fresh.network.set('/index.html', { status: 200, body: 'x', type: 'text/javascript' });
    await expect(fresh.dispatch('install')).rejects.toThrow();
  });

  it('the next build fetches only the files whose bytes changed, and once active holds nothing of the old one', async () => {
    const next: Listed[] = [
      ['/assets/MemberView-m2.js', 'a2'],
      ['/assets/index-e2.js', 'c2'],
      ['/assets/index-e1.css', 'b1'],
      ['/assets/sql-wasm-w1.wasm', 'd1'],
      ['/index.html', 'e2'],
    ];
    const upgrade = makeScope(next);
    // the same browser's store, as the first build's worker left it, with entries of an older
    // worker that stored files under their bare paths
    upgrade.stores.set(CACHE, scope.stores.get(CACHE)!);
    await scope.stores.get(CACHE)!.put(ORIGIN + '/index.html', new Response('old'));
    await scope.stores.get(CACHE)!.put(ORIGIN + '/favicon.ico', new Response('<!doctype html>'));
    await upgrade.dispatch('install');
    expect(upgrade.log.filter((l) => l.startsWith('fetch ')).sort()).toEqual([
      'fetch /assets/MemberView-m2.js',
      'fetch /assets/index-e2.js',
      'fetch /index.html',
    ]);
    await upgrade.dispatch('activate');
    expect(await storedKeys(upgrade)).toEqual(keysOf(next));
  });

  it('a worker served without its list (unbuilt) installs and stores nothing', async () => {
    const unbuilt = makeScope([]);
    await unbuilt.dispatch('install');
    await unbuilt.dispatch('activate');
    expect(await storedKeys(unbuilt)).toEqual([]);
    expect(unbuilt.log.filter((l) => l.startsWith('fetch '))).toEqual([]);
  });
});

describe('requests left alone', () => {
  it.each([
    ['a POST', new Request(ORIGIN + '/assets/index-e1.js', { method: 'POST', body: 'x' })],
    ['another origin', new Request('http://127.0.0.1:8787/api/table/list')],
    ['the API root', new Request(ORIGIN + '/api')],
    ['an API path', new Request(ORIGIN + '/api/admin/profile?x=1')],
    ['a file the build does not list', new Request(ORIGIN + '/favicon.ico')],
    ['a listed file asked with a query', new Request(ORIGIN + '/assets/index-e1.js?v=2')],
  ])('%s', async (_name, request) => {
    expect(await scope.dispatch('fetch', request)).toBeNull();
  });
});

describe('page loads', () => {
  it.each<[string, Answer, number]>([
    ['a success is answered', { status: 200, body: 'page v2' }, 200],
    ['an error page is answered', { status: 503, body: 'down for maintenance' }, 503],
    ['a 404 is answered', { status: 404, body: 'nope' }, 404],
  ])('%s; the offline copy stays the page of the installed build', async (_name, answer, status) => {
    scope.network.set('/overview', answer);
    const response = (await scope.dispatch('fetch', navigate('/overview')))!;
    expect((await response).status).toBe(status);
    await settle();
    expect(await stored('/index.html')).toBe('net:/index.html');
    expect(await stored('/overview')).toBeNull();
    expect(await storedKeys()).toEqual(keysOf(BUILD_FILES));
  });

  it('offline, any route address gets the stored page', async () => {
    scope.network.set('/member', 'fail');
    const response = await (await scope.dispatch('fetch', navigate('/member')))!;
    expect(await response.text()).toBe('net:/index.html');
  });

  it('offline without a stored page fails as a network error', async () => {
    scope.stores.get(CACHE)!.entries.clear();
    scope.network.set('/member', 'fail');
    await expect(scope.dispatch('fetch', navigate('/member')).then((p) => p)).rejects.toThrow();
  });
});

describe("the build's files", () => {
  it('are answered from the store without the network, offline too', async () => {
    scope.network.set('/assets/MemberView-m1.js', 'fail');
    const response = (await get('/assets/MemberView-m1.js'))!;
    expect(await response.text()).toBe('net:/assets/MemberView-m1.js');
    expect(scope.log).toEqual([]);
  });

  it.each<[string, Answer, string | null]>([
    ['a success is answered and stored again', { status: 200, body: 'member', type: 'text/javascript' }, 'member'],
    ['an error answer is passed on and not stored', { status: 404, body: 'missing', type: 'text/plain' }, null],
    ['the page sent for a file the server lacks is passed on and not stored', { status: 200, body: '<!doctype html>' }, null],
  ])('one missing from the store: %s', async (_name, answer, copy) => {
    await forget('/assets/MemberView-m1.js');
    scope.network.set('/assets/MemberView-m1.js', answer);
    const response = (await get('/assets/MemberView-m1.js'))!;
    expect(response.status).toBe((answer as { status: number }).status);
    await settle();
    expect(await stored('/assets/MemberView-m1.js')).toBe(copy);
  });

  it('one missing from the store while offline fails as a network error', async () => {
    await forget('/assets/index-e1.css');
    scope.network.set('/assets/index-e1.css', 'fail');
    await expect(get('/assets/index-e1.css')).rejects.toThrow();
  });
});
