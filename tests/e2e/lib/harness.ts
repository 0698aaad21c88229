// Shared ground of the page tests: the stand-in back end on a loopback port of its own, the
// built page on a static server that follows the program's asset rules (and serves the page as
// built for that port), and Debian's chromium driven through playwright-core.
import { afterAll, beforeAll } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import path from 'node:path';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../../backend/server.mjs';
// @ts-expect-error plain ESM module without types
import { startStatic } from './static-server.mjs';

/** The stand-in's port that the page in DIST_DIR was built for (the build settings' default). */
export const BUILT_BACKEND_PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
export const DIST_DIR = process.env.QEBO_DIST || path.resolve(__dirname, '../../../dist');

export interface Backend {
  url: string;
  api: any;
  close(): Promise<void>;
}

/** Calls the stand-in's control interface. */
export class Control {
  constructor(readonly base: string) {}
  private async call(method: string, p: string, body?: unknown) {
    const res = await fetch(this.base + '/__control' + p, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  }
  /** Back to a fresh stand-in; `state` is set before the areas rebuild theirs (see server.mjs). */
  reset(state?: Record<string, unknown>) {
    return this.call('POST', '/reset', state === undefined ? undefined : { state });
  }
  script(s: Record<string, unknown> | Record<string, unknown>[]) {
    return this.call('POST', '/script', s);
  }
  /** Lets the calls held by a `hold` script (of that path, else all) go on. */
  release(p?: string) {
    return this.call('POST', '/release', p === undefined ? {} : { path: p });
  }
  /** Forgets the scripted answers only; records and area state stay. */
  unscript() {
    return this.call('POST', '/unscript');
  }
  requests(p?: string): Promise<any[]> {
    return this.call('GET', '/requests' + (p ? '?path=' + encodeURIComponent(p) : ''));
  }
  frames(): Promise<any[]> {
    return this.call('GET', '/frames');
  }
  sockets(): Promise<any[]> {
    return this.call('GET', '/sockets');
  }
  push(data: unknown) {
    return this.call('POST', '/push', { data });
  }
  pushText(text: string) {
    return this.call('POST', '/push', { text });
  }
  closeSockets(code = 1000) {
    return this.call('POST', '/close-sockets', { code });
  }
  refuseSockets(refuse = true) {
    return this.call('POST', '/refuse-sockets', { refuse });
  }
  setState(patch: Record<string, unknown>) {
    return this.call('POST', '/state', patch);
  }
  state(): Promise<any> {
    return this.call('GET', '/state');
  }
}

export interface World {
  backend: Backend;
  control: Control;
  pageUrl: string;
  browser: Browser;
  newContext(): Promise<BrowserContext>;
  newPage(): Promise<Page>;
  close(): Promise<void>;
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Nothing but loopback: every host name other than 127.0.0.1 fails to resolve.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
}

/** What `startStatic` and `pageFolder` need to serve the page as built for `backend`'s port. */
export const pageBackend = (backend: Backend) => ({ built: `127.0.0.1:${BUILT_BACKEND_PORT}`, actual: new URL(backend.url).host });

export interface StaticPage {
  url: string;
  close(): Promise<void>;
}

/**
 * The stand-in on a port the kernel gives it as it starts listening (so no other run on the
 * machine can hold it or take it meanwhile), and the built page served with its back-end
 * addresses naming that port instead of the one it was built for.
 */
export async function startBackendAndPage(options: Record<string, unknown> = {}): Promise<{ backend: Backend; stat: StaticPage }> {
  const backend: Backend = await startBackend({ ...options, port: 0 });
  try {
    const stat: StaticPage = await startStatic(DIST_DIR, { backend: pageBackend(backend) });
    return { backend, stat };
  } catch (e) {
    await backend.close();
    throw e;
  }
}

/** Starts the stand-in, the static page server and a browser. Call close() in afterAll. */
export async function startWorld(): Promise<World> {
  const { backend, stat } = await startBackendAndPage();
  const browser = await launchChromium();
  const contexts: BrowserContext[] = [];
  const world: World = {
    backend,
    control: new Control(backend.url),
    pageUrl: stat.url,
    browser,
    async newContext() {
      const c = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
      contexts.push(c);
      return c;
    },
    async newPage() {
      return (await world.newContext()).newPage();
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await stat.close();
      await backend.close();
    },
  };
  return world;
}

/**
 * The world of one test file: started before the file's first test, closed after its last. It
 * stands for that world: its fields and methods reach the started one, so the tests use it as
 * they would the world itself (not before the file's tests run).
 */
export function worldOfFile(): World {
  let started: World | undefined;
  beforeAll(async () => {
    started = await startWorld();
  }, 60_000);
  afterAll(async () => {
    await started?.close();
  });
  const now = (): World => {
    if (!started) throw new Error('the page tests\' world is used before it has started');
    return started;
  };
  return {
    get backend() {
      return now().backend;
    },
    get control() {
      return now().control;
    },
    get pageUrl() {
      return now().pageUrl;
    },
    get browser() {
      return now().browser;
    },
    newContext: () => now().newContext(),
    newPage: () => now().newPage(),
    close: () => now().close(),
  };
}
