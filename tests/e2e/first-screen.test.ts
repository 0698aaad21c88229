// What the login screen costs to load, read from the built page (dist, as the other page tests
// serve it): every script the first page load fetches (index.html's entry and module preloads,
// and each script they import statically) and every style sheet index.html links. The signed-in
// layout and the screens come in chunks of their own, fetched after sign-in.
import { describe, expect, it } from 'vitest';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { DIST_DIR } from './lib/harness';

const MAX_SCRIPT_BYTES = 250_000;
const MAX_STYLE_BYTES = 50_000;

const file = (p: string) => path.join(DIST_DIR, p.replace(/^\//, ''));

/** The scripts and style sheets the login screen needs before it can paint. */
function firstScreenFiles(): { scripts: string[]; styles: string[] } {
  const html = readFileSync(file('/index.html'), 'utf8');
  const attr = (tag: string, name: string) => tag.match(new RegExp(`\\b${name}="([^"]+)"`))?.[1];
  const tags = html.match(/<(script|link)\b[^>]*>/g) ?? [];
  const scripts = new Set<string>();
  const styles: string[] = [];
  for (const tag of tags) {
    if (tag.startsWith('<script') && attr(tag, 'type') === 'module' && attr(tag, 'src')) scripts.add(attr(tag, 'src')!);
    if (tag.startsWith('<link') && attr(tag, 'rel') === 'modulepreload') scripts.add(attr(tag, 'href')!);
    if (tag.startsWith('<link') && attr(tag, 'rel') === 'stylesheet') styles.push(attr(tag, 'href')!);
  }
  // Static imports (never `import(...)`): what the browser fetches before the entry runs.
  const pending = [...scripts];
  while (pending.length > 0) {
    const script = pending.pop()!;
    const code = readFileSync(file(script), 'utf8');
    for (const m of code.matchAll(/\bimport\s*(?:[\w$*{}\s,]+?\s*from\s*)?["'](\.\/[^"']+\.js)["']/g)) {
      const imported = path.posix.join(path.posix.dirname(script), m[1]);
      if (!scripts.has(imported)) {
        scripts.add(imported);
        pending.push(imported);
      }
    }
  }
  return { scripts: [...scripts].sort(), styles };
}

const bytes = (files: string[]) => files.reduce((sum, f) => sum + statSync(file(f)).size, 0);

describe('the login screen', () => {
  it('loads only what it shows: the layout and the screens are not among its files', () => {
    const { scripts, styles } = firstScreenFiles();
    expect(scripts.length).toBeGreaterThan(0);
    expect([...scripts, ...styles].filter((f) => /\/(MainLayout|DashboardView|MemberView|LocalDatabaseView|MessageCenter)-/.test(f))).toEqual([]);
    // nor is their code inside the files it loads: the dock, the message centre, the socket
    const inside = ['bottom-dock', 'message-center', 'PING'].filter((mark) =>
      scripts.some((f) => readFileSync(file(f), 'utf8').includes(mark)),
    );
    expect(inside).toEqual([]);
  });

  it(`fetches at most ${MAX_SCRIPT_BYTES} bytes of script and ${MAX_STYLE_BYTES} of style before its first paint`, () => {
    const { scripts, styles } = firstScreenFiles();
    expect(bytes(scripts), `scripts: ${scripts.join(' ')}`).toBeLessThanOrEqual(MAX_SCRIPT_BYTES);
    expect(bytes(styles), `styles: ${styles.join(' ')}`).toBeLessThanOrEqual(MAX_STYLE_BYTES);
  });
});
