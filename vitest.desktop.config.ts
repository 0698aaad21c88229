import { defineConfig } from 'vitest/config';

// Desktop tests: the real program (or its test executable) in a real window under Xvfb,
// driven through WebKitWebDriver. One window at a time.
export default defineConfig({
  test: {
    include: ['tests/desktop/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
