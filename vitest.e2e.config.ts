import { defineConfig } from 'vitest/config';

// Page tests in a real browser against the stand-in back end. One back-end port, so one file
// at a time.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
