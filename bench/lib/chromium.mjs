// Shared ground of the page benchmarks in chromium: a browser whose processes can be told apart
// from other runs' (a mark on its command line), its renderers' resident memory from /proc, and
// the page's JS heap sampled over CDP while a step runs; the same readings of any process tree.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

/** A browser carrying a name no other browser on the machine carries; the folder that reserves
 * the name goes when the browser closes. */
export async function launchMarked() {
  const markDir = mkdtempSync(path.join(tmpdir(), 'qebo-bench-'));
  const mark = `--qebo-bench-mark=${path.basename(markDir)}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync', mark],
  });
  browser.on('disconnected', () => rmSync(markDir, { recursive: true, force: true }));
  return { browser, mark };
}

export function procInfo(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return {
      cmd: readFileSync(`/proc/${pid}/cmdline`, 'utf8'),
      ppid: /PPid:\s+(\d+)/.exec(status)?.[1],
      rss: Number(/VmRSS:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024,
    };
  } catch {
    return null; // the process ended meanwhile
  }
}

/** Every process whose command line passes `isRoot`, and all processes below them. */
export function processesBelow(isRoot) {
  const all = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    const info = procInfo(pid);
    if (info) all.set(pid, info);
  }
  const ours = new Set([...all].filter(([pid, i]) => isRoot(pid, i.cmd)).map(([pid]) => pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, i] of all) if (!ours.has(pid) && ours.has(i.ppid)) (ours.add(pid), (grew = true));
  }
  return [...ours].map((pid) => ({ pid, ...all.get(pid) }));
}

/** The renderer processes of the browser started with `mark`. */
export function rendererPids(mark) {
  return processesBelow((_, cmd) => cmd.includes(mark) && !cmd.includes('--type='))
    .filter((p) => p.cmd.includes('--type=renderer'))
    .map((p) => p.pid);
}

/** The page's used JS heap in bytes, read over CDP (Chromium only); `detach()` when done. */
export async function cdpHeap(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return {
    async read() {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
    },
    detach: () => cdp.detach().catch(() => {}),
  };
}

/**
 * Samples the resident size of each process `pids()` names and, when given, `heap.read()` every
 * `everyMs` until `stop()`; `stop()` resolves with the peaks in bytes: the largest process's and
 * the heap's (0 without a reader).
 */
export function samplePeaks({ pids, heap }, everyMs = 50) {
  let heapPeak = 0;
  let rss = 0;
  let sampling = true;
  const loop = (async () => {
    while (sampling) {
      if (heap) heapPeak = Math.max(heapPeak, await heap.read());
      for (const pid of pids()) rss = Math.max(rss, procInfo(pid)?.rss ?? 0);
      await new Promise((r) => setTimeout(r, everyMs));
    }
  })();
  return {
    async stop() {
      sampling = false;
      await loop;
      return { heap: heapPeak, rss };
    },
  };
}

export const mb = (bytes) => (bytes / 1024 / 1024).toFixed(1);
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
