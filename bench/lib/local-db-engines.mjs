// The local-database screen's benchmarks run the same steps in two engines: Chromium on the
// built page and the test executable's web view on its embedded page. Both are opened behind
// one small interface: `open(url)` gives a page signed in with the bench's stored session, with
// `eval(fn, ...args)` (runs `fn` in the page and answers its result), `choose(file)` (picks a
// file in the screen's file input) and `close()`; with `peaks` it also has `peaks()`, a sampler
// of the page's process memory (and Chromium's JS heap) meanwhile.
import { startStatic } from '../../tests/e2e/lib/static-server.mjs';
import { cdpHeap, launchMarked, processesBelow, rendererPids, samplePeaks } from './chromium.mjs';
import { startSession } from './desktop.mjs';
import { sessionStorageItems } from './venue.mjs';

const FILE_INPUT = '.local-db-upload input[type=file]';

/** Chromium (headless, a fresh context per run) on the built page in `dist` from the static server. */
export async function chromiumEngine(dist, { peaks = false } = {}) {
  const stat = await startStatic(dist);
  const { browser, mark } = await launchMarked();
  return {
    name: 'Chromium',
    async open(url) {
      const context = await browser.newContext({ serviceWorkers: 'block', viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.addInitScript((items) => Object.entries(items).forEach(([k, v]) => localStorage.setItem(k, v)), sessionStorageItems());
      await page.goto(stat.url + url);
      const heap = peaks ? await cdpHeap(page) : undefined;
      return {
        eval: (fn, ...args) => page.evaluate(([source, a]) => (0, eval)(`(${source})`)(...a), [fn.toString(), args]),
        choose: (file) => page.setInputFiles(FILE_INPUT, file),
        ...(heap && { peaks: () => samplePeaks({ pids: () => rendererPids(mark), heap }) }),
        close: async () => {
          await heap?.detach();
          await context.close();
        },
      };
    },
    close: async () => (await browser.close(), await stat.close()),
  };
}

/**
 * The test executable in `build` (a fresh program and website data per run) on its embedded
 * page; `scriptMs` bounds one `eval`.
 */
export async function webkitEngine(build, { scriptMs, peaks = false }) {
  return {
    name: 'program (WebKit)',
    async open(url) {
      const s = await startSession(build, []);
      await s.call('POST', '/timeouts', { script: scriptMs });
      const first = await s.until('the first page', async () => {
        const at = await s.url();
        return at.startsWith('http') ? at : undefined;
      });
      await s.run('for (const [k, v] of Object.entries(args[0])) localStorage.setItem(k, v);', sessionStorageItems());
      await s.call('POST', '/url', { url: new URL(first).origin + url });
      const webProcesses = () => processesBelow((pid) => pid === String(s.driverPid)).filter((p) => p.cmd.includes('WebKitWebProcess')).map((p) => p.pid);
      return {
        eval: (fn, ...args) => s.run(`return (${fn})(...args);`, ...args),
        async choose(file) {
          const found = await s.call('POST', '/element', { using: 'css selector', value: FILE_INPUT });
          await s.call('POST', `/element/${Object.values(found)[0]}/value`, { text: file });
        },
        ...(peaks && { peaks: () => samplePeaks({ pids: webProcesses }) }),
        close: () => s.close(),
      };
    },
    close: async () => {},
  };
}
