import { defineConfig, type Plugin as VitePlugin } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import Components from 'unplugin-vue-components/vite';
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers';
import ElementPlusStyles from 'unplugin-element-plus/vite';
import * as ElementIcons from '@element-plus/icons-vue';
import { fileURLToPath, URL } from 'node:url';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { componentModules, iconModules, lodashModules } from './vite.plugins.ts';

const ICON_NAMES = new Set(Object.keys(ElementIcons).filter((name) => name !== 'default'));

/** Takes a component of the icon set named in a template (e.g. <Sunny />) from the icon package. */
function iconResolver(name: string) {
  return ICON_NAMES.has(name) ? { name, from: '@element-plus/icons-vue' } : undefined;
}

// Unit tests keep importing the library as the modules they test name it (and mock it so).
const onDemand: VitePlugin[] = process.env.VITEST
  ? []
  : [
      // <el-*> components and directives of templates, each with its own style sheet.
      Components({ resolvers: [ElementPlusResolver({ importStyle: 'css' }), iconResolver], dts: false }),
      // Style sheets of what scripts import by name (ElMessage, ElMessageBox, ElIcon, ...).
      ElementPlusStyles({}) as VitePlugin,
      // Each component, icon and lodash function from its own module (see vite.plugins.ts).
      componentModules(fileURLToPath(new URL('./node_modules/element-plus', import.meta.url))),
      iconModules(fileURLToPath(new URL('./node_modules/@element-plus/icons-vue', import.meta.url))),
      lodashModules(),
    ];

const WORKER_SOURCE = fileURLToPath(new URL('./public/sw.js', import.meta.url));
const WORKER_LIST = /\/\* build files \*\/ \{[^\n]*\};/;

/**
 * Writes the build's own files into its service worker (dist/sw.js, copied from public/sw.js):
 * each with a digest of its bytes (the worker stores all of them as it installs, fetching only
 * those whose bytes it does not hold yet, and drops whatever the list leaves out). The list,
 * and `rev` (a digest of it), make the worker script differ whenever any file of the build
 * does, so the browser takes each new build's worker as an update.
 */
export function workerFileList(): VitePlugin {
  let outDir = 'dist';
  return {
    name: 'qebo-worker-file-list',
    apply: 'build',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    writeBundle: {
      order: 'post',
      handler(_options, bundle) {
        const names = Object.keys(bundle).filter((name) => name !== 'sw.js').sort();
        const sum = (bytes: string | Uint8Array) => createHash('sha256').update(bytes).digest('hex').slice(0, 16);
        const files = names.map((name) => {
          const file = bundle[name];
          return ['/' + name, sum(file.type === 'chunk' ? file.code : file.source)];
        });
        const list = { rev: sum(JSON.stringify(files)), files };
        const source = readFileSync(WORKER_SOURCE, 'utf8');
        if (!WORKER_LIST.test(source)) throw new Error(`${WORKER_SOURCE} has no "/* build files */" list to fill`);
        writeFileSync(path.join(outDir, 'sw.js'), source.replace(WORKER_LIST, () => `/* build files */ ${JSON.stringify(list)};`));
      },
    },
  };
}

const ENTRY_MODULE = fileURLToPath(new URL('./web/frame/main.ts', import.meta.url));
const ROUTES_MODULE = fileURLToPath(new URL('./web/frame/router.ts', import.meta.url));

/**
 * The chunk "frame": everything the entry needs at start except the bootstrap and the route
 * table. The route table names every screen's chunk by its hashed name, so a changed screen
 * changes the entry; were the screens to import the frame's modules from the entry, every one
 * of them would be renamed with it. Taken out of the entry, a change of one screen renames that
 * screen, the entry and index.html only, and an upgrade fetches only what changed.
 */
function frameChunk() {
  let frame: Set<string> | null = null;
  return {
    plugin: {
      name: 'qebo-frame-chunk',
      apply: 'build',
      buildStart() {
        frame = null;
      },
    } satisfies VitePlugin,
    name(id: string, ctx: { getModuleInfo(id: string): { importedIds: string[] } | null }): string | null {
      if (frame === null) {
        frame = new Set();
        const next = [ENTRY_MODULE];
        while (next.length > 0) {
          const module = next.pop()!;
          if (frame.has(module)) continue;
          frame.add(module);
          next.push(...(ctx.getModuleInfo(module)?.importedIds ?? []));
        }
      }
      return frame.has(id) && id !== ENTRY_MODULE && id !== ROUTES_MODULE ? 'frame' : null;
    },
  };
}
const frame = frameChunk();

/** The file name of a chunk named `name` by the bundler. */
function chunkName(name: string): string {
  if (name === 'frame') return 'index';
  return name === 'index' || name === 'css' ? 'shared' : name;
}

// The entry script with the chunk "frame" (the frame and the login screen, script and style
// sheet), one script and one sheet per screen's route and the signed-in layout (loaded when a
// route first needs them) and for what they share, the SQLite import's worker script and its
// WebAssembly file, index.html and /sw.js (public/sw.js with the list of the build's files
// written in).
export default defineConfig({
  plugins: [vue(), ...onDemand, workerFileList(), frame.plugin],
  resolve: { alias: { '@': fileURLToPath(new URL('./web', import.meta.url)) } },
  // Every component of the page (its own and the library's) is written with `setup`: Vue's
  // support for components of options (data, methods, watch, mixins) is left out of the bundle.
  define: { __VUE_OPTIONS_API__: 'false' },
  build: {
    outDir: process.env.QEBO_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // A screen's scripts are not preloaded ahead of its import (its style sheets still are).
    // WebKit keeps a failed module preload failed for the life of the page, so a screen whose
    // script once failed to load would never load again in place; an import that fetches its
    // own scripts is tried anew each time.
    modulePreload: {
      resolveDependencies: (_file, deps, { hostType }) => (hostType === 'js' ? deps.filter((dep) => dep.endsWith('.css')) : deps),
    },
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        // The entry itself is the bootstrap and the route table only ("start-"); the rest of
        // what the login screen needs is the chunk "frame", written as "index-" (script and style
        // sheet: the first screen's bundle, which the benchmarks and native tests find by that
        // name). Other chunks take the name of a module in them; "index-" stays the frame's
        // alone, and the library's style modules ("css.mjs") name nothing the reader would
        // recognise.
        entryFileNames: 'assets/start-[hash].js',
        // The icons that screens show (and the login screen does not) in one chunk, rather than
        // a chunk of one icon for each set of screens that shares it.
        codeSplitting: {
          groups: [
            { name: frame.name, debugName: 'frame', priority: 2 },
            { name: 'icons', test: /^\0qebo-icon:/, priority: 1 },
          ],
        },
        chunkFileNames: (chunk) => `assets/${chunkName(chunk.name)}-[hash].js`,
        // Every character beyond ASCII written as an escape: the web view's script engine then
        // holds the bundle as one-byte text (half the memory) and parses it on its faster path
        // (measured: script evaluated about 50 ms sooner, the login screen painted 120 ms sooner).
        charset: 'ascii',
        assetFileNames: (asset) => {
          const name = asset.names[0];
          if (name === 'frame.css') return 'assets/index-[hash][extname]';
          return name === 'css.css' || name === 'index.css' ? 'assets/shared-[hash][extname]' : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    include: ['web/**/*.test.ts', 'tests/backend/**/*.test.ts'],
    environment: 'happy-dom',
    setupFiles: ['web/testing/propertySeed.ts'],
    // Screens load with their routes, so a test that first enters one compiles it then: on a
    // loaded two-core machine that alone can take seconds. A hang is still caught.
    testTimeout: 30_000,
  },
});
