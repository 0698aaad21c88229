// The page's service worker from one release to the next, in chromium: five builds of the page
// in a row (each changing one screen, as a release would), served in turn on one loopback
// origin. After each, the worker's store holds exactly the files of the build being served, and
// the upgrade fetched none of the files the builds share.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import type { Browser } from 'playwright-core';
import { buildRelease, type PageBuild } from './lib/builds';
import { launchChromium, pageBackend, type Backend } from './lib/harness';
import { until } from './lib/until';
// @ts-expect-error plain ESM module without types
import { pageFolder } from './lib/static-server.mjs';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';

const RELEASES = 5;
const CACHE = 'dade-app-shell-v3';

interface Folder {
  answer(pathname: string): Promise<{ bytes: Buffer; type: string } | null>;
}

let backend: Backend;
let browser: Browser;
let server: http.Server;
let origin = '';
const builds: PageBuild[] = [];
let serving: Folder | null = null;
/** The origin taken down: every connection is dropped unanswered. */
let down = false;
/** Paths the origin was asked for since the last release was put up. */
const asked: string[] = [];

beforeAll(async () => {
  backend = await startBackend({ port: 0 });
  for (let i = 1; i <= RELEASES; i++) builds.push(await buildRelease(`release ${i}`));
  server = http.createServer(async (req, res) => {
    if (down) return req.socket.destroy();
    const pathname = new URL(req.url!, 'http://x').pathname;
    asked.push(pathname);
    const hit = serving && (await serving.answer(pathname));
    if (!hit) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': hit.type, 'Content-Length': hit.bytes.length, 'Cache-Control': 'no-cache' });
    res.end(req.method === 'HEAD' ? undefined : hit.bytes);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  browser = await launchChromium();
}, 600_000);

afterAll(async () => {
  down = false;
  await browser?.close().catch(() => {});
  server?.closeAllConnections?.();
  if (server) await new Promise((r) => server.close(r));
  await backend?.close();
  for (const b of builds) b.dispose();
});

describe('five releases in a row', () => {
  it("leave the worker's store holding only the last build's files, each upgrade fetching only what changed, all of it there offline", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
    try {
      const page = await context.newPage();
      const store = () =>
        page.evaluate(async (name) => {
          const names = await caches.keys();
          const cache = await caches.open(name);
          // each file is kept under its path and a digest of its bytes
          return { names, keys: (await cache.keys()).map((r) => new URL(r.url).pathname).sort() };
        }, CACHE);
      for (let i = 0; i < RELEASES; i++) {
        const build = builds[i];
        serving = await pageFolder(build.dir, { backend: pageBackend(backend) });
        asked.length = 0;
        await page.goto(origin + '/login');
        await page.locator('.login-submit').waitFor();
        // A path the build holds no file for is answered with the page: it must not be kept.
        await page.evaluate(() => fetch('/favicon.ico').then((r) => r.text()));
        const held = await until(store, (s) => JSON.stringify(s.keys) === JSON.stringify(build.files), `the store to hold release ${i + 1}`);
        expect(held.names).toEqual([CACHE]);
        expect(held.keys).not.toContain('/favicon.ico');
        if (i === 0) continue;
        const before = builds[i - 1].files;
        // One screen changed: only its script and the entry that names it have new names.
        const renamed = build.files.filter((f) => !before.includes(f));
        // the hash is Rollup's eight characters of [A-Za-z0-9_-], a '-' among them at times
        expect(renamed.map((f) => f.replace(/-[\w-]{8}\.js$/, ''))).toEqual(['/assets/MemberView', '/assets/start']);
        expect(asked.filter((p) => before.includes(p) && p !== '/index.html')).toEqual([]);
      }
      // Right after the last upgrade, with the origin down: the page and every file of the
      // build are still there.
      down = true;
      await page.reload();
      await page.locator('.login-submit').waitFor();
      const last = builds[RELEASES - 1].files;
      const answers = await page.evaluate((files) => Promise.all(files.map((f) => fetch(f).then((r) => r.status, () => 0))), last);
      expect(answers).toEqual(last.map(() => 200));
    } finally {
      await context.close();
    }
  }, 300_000);
});
