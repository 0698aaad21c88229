import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';

// Desktop tests: the real program (or its test executable) in a real window under Xvfb,
// driven through WebKitWebDriver. One window at a time.
export default defineConfig({
  // The tests take constants from the page's own modules, which name each other as the page does.
  resolve: { alias: { '@': fileURLToPath(new URL('./web', import.meta.url)) } },
  test: {
    include: ['tests/desktop/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
