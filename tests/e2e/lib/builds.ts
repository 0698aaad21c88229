// Builds of the page for the tests that follow the page from one build to the next: `vite build`
// (the project's own configuration) into a temporary folder, with one screen's source changed
// as a new release would change it, and the files it wrote.
import { build, type Plugin } from 'vite';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const ROOT = path.resolve(__dirname, '../../..');

/** Every file of the build in `dir` but its service worker, as paths of the page, sorted. */
export function builtFiles(dir: string): string[] {
  const found: string[] = [];
  const walk = (sub: string) => {
    for (const entry of readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const rel = `${sub}/${entry.name}`;
      if (entry.isDirectory()) walk(rel);
      else if (rel !== '/sw.js') found.push(rel);
    }
  };
  walk('');
  return found.sort();
}

/** Changes the member screen as release `mark` would: its script sets a mark of its own. */
function memberScreenRelease(mark: string): Plugin {
  return {
    name: 'test-member-screen-release',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('/orders/member/MemberView.vue')) return null;
      const changed = code.replace(/<script setup lang="ts">/, (open) => `${open}\ndocument.documentElement.dataset.memberRelease = ${JSON.stringify(mark)};`);
      if (changed === code) throw new Error('the member screen has no <script setup lang="ts"> to change');
      return changed;
    },
  };
}

export interface PageBuild {
  dir: string;
  files: string[];
  dispose(): void;
}

/** Builds the page (for the back end of the build settings' default) with release `mark`. */
export async function buildRelease(mark: string): Promise<PageBuild> {
  const dir = mkdtempSync(path.join(tmpdir(), 'qebo-page-build-'));
  await build({
    root: ROOT,
    configFile: path.join(ROOT, 'vite.config.ts'),
    logLevel: 'error',
    plugins: [memberScreenRelease(mark)],
    build: { outDir: dir, emptyOutDir: true },
  });
  return { dir, files: builtFiles(dir), dispose: () => rmSync(dir, { recursive: true, force: true }) };
}
