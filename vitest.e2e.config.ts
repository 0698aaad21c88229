import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';

// Page tests in a real browser against the stand-in back end. Each file starts its own on a
// port of its own; one file at a time all the same, so that a browser has the machine's cores
// to itself and the waits hold on a machine of two.
export default defineConfig({
  // The tests take constants from the page's own modules, which name each other as the page does.
  resolve: { alias: { '@': fileURLToPath(new URL('./web', import.meta.url)) } },
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
