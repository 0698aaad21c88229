import { defineConfig } from 'vitest/config';

// Page tests in a real browser against the stand-in back end. Each file starts its own on a
// port of its own; one file at a time all the same, so that a browser has the machine's cores
// to itself and the waits hold on a machine of two.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
