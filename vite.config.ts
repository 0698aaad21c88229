import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath, URL } from 'node:url';

// One script bundle, one style sheet, the SQLite WebAssembly file, index.html and /sw.js
// (public/sw.js is copied to the root of dist unchanged).
export default defineConfig({
  plugins: [vue()],
  resolve: { alias: { '@': fileURLToPath(new URL('./web', import.meta.url)) } },
  build: {
    outDir: process.env.QEBO_OUT_DIR || 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['web/**/*.test.ts', 'tests/backend/**/*.test.ts'],
    environment: 'happy-dom',
    passWithNoTests: true,
  },
});
