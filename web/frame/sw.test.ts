// @vitest-environment node
// The service worker script run in a small worker scope: fake cache storage, a scripted network
// and the events the browser engine would dispatch.
import { beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const SOURCE = readFileSync(path.resolve(__dirname, '../../public/sw.js'), 'utf8');
const ORIGIN = 'http://127.0.0.1:4100';

type Answer = { status: number; body: string } | 'fail';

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
  async addAll(keys: string[]) {
    const answers = await Promise.all(keys.map((k) => this.net(new Request(ORIGIN + k))));
    if (answers.some((a) => !a.ok)) throw new TypeError('addAll: bad status');
    keys.forEach((k, i) => this.entries.set(keyOf(k), answers[i]));
  }
  async keys() {
    return [...this.entries.keys()];
  }
}

function keyOf(key: RequestInfo): string {
  return new URL(typeof key === 'string' ? key : key.url, ORIGIN).href;
}

let scope: ReturnType<typeof makeScope>;

function makeScope() {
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
    async match(key: RequestInfo) {
      for (const c of stores.values()) {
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
    fetch: async (req: Request) => {
      const answer = network.get(new URL(req.url).pathname) ?? { status: 200, body: 'net:' + new URL(req.url).pathname };
      log.push('fetch ' + new URL(req.url).pathname);
      if (answer === 'fail') throw new TypeError('Failed to fetch');
      return new Response(answer.body, { status: answer.status });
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
  new Function('self', 'caches', 'fetch', SOURCE)(s.self, caches, s.fetch);
  return s;
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const stored = async (p: string) => {
  const hit = await scope.stores.get('dade-app-shell-v3')?.match(p);
  return hit ? hit.text() : null;
};
function navigate(p: string): Request {
  const request = new Request(ORIGIN + p);
  Object.defineProperty(request, 'mode', { value: 'navigate' });
  return request;
}

beforeEach(async () => {
  scope = makeScope();
  await scope.dispatch('install');
  scope.log.length = 0;
});

describe('install and activate', () => {
  it('stores "/" and "/index.html", skips waiting, then removes other caches and claims', async () => {
    const fresh = makeScope();
    await fresh.dispatch('install');
    expect([...fresh.stores.keys()]).toEqual(['dade-app-shell-v3']);
    expect(await fresh.stores.get('dade-app-shell-v3')!.keys()).toEqual([ORIGIN + '/', ORIGIN + '/index.html']);
    expect(fresh.log).toContain('skipWaiting');
    fresh.stores.set('old-shell', new FakeCache(fresh.fetch));
    await fresh.dispatch('activate');
    expect([...fresh.stores.keys()]).toEqual(['dade-app-shell-v3']);
    expect(fresh.log.at(-1)).toBe('claim');
  });

  it('fails the install when either shell entry fails', async () => {
    const fresh = makeScope();
    fresh.network.set('/index.html', { status: 404, body: 'missing' });
    await expect(fresh.dispatch('install')).rejects.toThrow();
    expect(fresh.log).not.toContain('skipWaiting');
  });
});

describe('requests left alone', () => {
  it.each([
    ['a POST', new Request(ORIGIN + '/assets/a.js', { method: 'POST', body: 'x' })],
    ['another origin', new Request('http://127.0.0.1:8787/api/table/list')],
    ['the API root', new Request(ORIGIN + '/api')],
    ['an API path', new Request(ORIGIN + '/api/admin/profile?x=1')],
  ])('%s', async (_name, request) => {
    expect(await scope.dispatch('fetch', request)).toBeNull();
  });

  it('a path that only starts with "/api" is a file like any other', async () => {
    expect(await scope.dispatch('fetch', new Request(ORIGIN + '/apix.js'))).not.toBeNull();
  });
});

describe('page loads', () => {
  it.each<[string, Answer, number | null, string]>([
    ['a success is answered and becomes the offline copy', { status: 200, body: 'page v2' }, 200, 'page v2'],
    ['an error page is answered but never stored', { status: 503, body: 'down for maintenance' }, 503, 'net:/index.html'],
    ['a 404 is not stored either', { status: 404, body: 'nope' }, 404, 'net:/index.html'],
  ])('%s', async (_name, answer, status, offlineCopy) => {
    scope.network.set('/overview', answer);
    const response = (await scope.dispatch('fetch', navigate('/overview')))!;
    expect((await response).status).toBe(status);
    await settle();
    expect(await stored('/index.html')).toBe(offlineCopy);
    expect(await stored('/overview')).toBeNull();
  });

  it('offline, any route address gets the stored page', async () => {
    scope.network.set('/member', 'fail');
    const response = await (await scope.dispatch('fetch', navigate('/member')))!;
    expect(await response.text()).toBe('net:/index.html');
  });

  it('offline without a stored page fails as a network error', async () => {
    await scope.stores.get('dade-app-shell-v3')!.entries.clear();
    scope.network.set('/member', 'fail');
    await expect(scope.dispatch('fetch', navigate('/member')).then((p) => p)).rejects.toThrow();
  });
});

describe('other files', () => {
  it('answers a stored copy at once and refreshes it for next time', async () => {
    scope.network.set('/assets/index.js', { status: 200, body: 'v1' });
    expect(await (await (await scope.dispatch('fetch', new Request(ORIGIN + '/assets/index.js')))!).text()).toBe('v1');
    await settle();
    scope.network.set('/assets/index.js', { status: 200, body: 'v2' });
    expect(await (await (await scope.dispatch('fetch', new Request(ORIGIN + '/assets/index.js')))!).text()).toBe('v1');
    await settle();
    expect(await stored('/assets/index.js')).toBe('v2');
  });

  it.each<[string, Answer, string | null]>([
    ['an error answer is passed on and not stored', { status: 404, body: 'missing' }, null],
    ['a failure without a copy is a network error', 'fail', null],
  ])('%s', async (_name, answer, copy) => {
    scope.network.set('/assets/x.css', answer);
    const result = scope.dispatch('fetch', new Request(ORIGIN + '/assets/x.css?v=1')).then((p) => p);
    if (answer === 'fail') await expect(result).rejects.toThrow();
    else expect((await result)!.status).toBe(404);
    await settle();
    expect(await stored('/assets/x.css?v=1')).toBe(copy);
  });

  it('offline, a stored file is still answered', async () => {
    await scope.dispatch('fetch', new Request(ORIGIN + '/assets/sql-wasm.wasm')).then((p) => p);
    await settle();
    scope.network.set('/assets/sql-wasm.wasm', 'fail');
    const response = await scope.dispatch('fetch', new Request(ORIGIN + '/assets/sql-wasm.wasm')).then((p) => p);
    expect(await response!.text()).toBe('net:/assets/sql-wasm.wasm');
  });
});
