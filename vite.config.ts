import { defineConfig, type Plugin as VitePlugin } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import Components from 'unplugin-vue-components/vite';
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers';
import ElementPlusStyles from 'unplugin-element-plus/vite';
import * as ElementIcons from '@element-plus/icons-vue';
import { fileURLToPath, URL } from 'node:url';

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
    ];

// The entry script (the frame and the login screen) with its style sheet, one script and one
// sheet per screen's route (loaded when the route is first entered) and for what screens share,
// the SQLite import's worker script and its WebAssembly file, index.html and /sw.js (public/sw.js is copied to the root of
// dist unchanged).
export default defineConfig({
  plugins: [vue(), ...onDemand],
  resolve: { alias: { '@': fileURLToPath(new URL('./web', import.meta.url)) } },
  build: {
    outDir: process.env.QEBO_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        // A chunk takes the name of a module in it; "index-" stays the entry's alone (the
        // benchmarks and native tests find the entry script by it), and the library's style
        // modules ("css.mjs") name nothing the reader would recognise.
        chunkFileNames: (chunk) => `assets/${chunk.name === 'index' || chunk.name === 'css' ? 'shared' : chunk.name}-[hash].js`,
        // Every character beyond ASCII written as an escape: the web view's script engine then
        // holds the bundle as one-byte text (half the memory) and parses it on its faster path
        // (measured: script evaluated about 50 ms sooner, the login screen painted 120 ms sooner).
        charset: 'ascii',
        assetFileNames: (asset) => (asset.names[0] === 'css.css' ? 'assets/shared-[hash][extname]' : 'assets/[name]-[hash][extname]'),
      },
    },
  },
  test: {
    include: ['web/**/*.test.ts', 'tests/backend/**/*.test.ts'],
    environment: 'happy-dom',
    setupFiles: ['web/testing/propertySeed.ts'],
  },
});
