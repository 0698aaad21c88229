// Shared ground of the page benchmarks in chromium: a browser whose processes can be told apart
// from other runs' (a mark on its command line), its renderers' resident memory from /proc, and
// the page's JS heap sampled over CDP while a step runs.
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

/** The renderer processes of the browser started with `mark`. */
export function rendererPids(mark) {
  const all = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    const info = procInfo(pid);
    if (info) all.set(pid, info);
  }
  const ours = new Set([...all].filter(([, i]) => i.cmd.includes(mark) && !i.cmd.includes('--type=')).map(([pid]) => pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, i] of all) if (!ours.has(pid) && ours.has(i.ppid)) (ours.add(pid), (grew = true));
  }
  return [...ours].filter((pid) => all.get(pid).cmd.includes('--type=renderer'));
}

/**
 * Samples the page's used JS heap (CDP) and its renderers' resident size every `everyMs` until
 * `stop()`; `stop()` resolves with the peaks in bytes.
 */
export async function samplePeaks(page, mark, everyMs = 50) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  let heap = 0;
  let rss = 0;
  let sampling = true;
  const loop = (async () => {
    while (sampling) {
      const { metrics } = await cdp.send('Performance.getMetrics');
      heap = Math.max(heap, metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0);
      for (const pid of rendererPids(mark)) rss = Math.max(rss, procInfo(pid)?.rss ?? 0);
      await new Promise((r) => setTimeout(r, everyMs));
    }
  })();
  return {
    async stop() {
      sampling = false;
      await loop;
      await cdp.detach().catch(() => {});
      return { heap, rss };
    },
  };
}

export const mb = (bytes) => (bytes / 1024 / 1024).toFixed(1);
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
