import { defineConfig } from 'vitest/config';

// The Debian package: built, validated, installed into a fresh root and its installed program
// signed in through its real window under Xvfb (tests/package/run.sh). Its own run, apart from
// the desktop tests, because it builds the package first.
export default defineConfig({
  test: {
    include: ['tests/package/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 1_800_000,
  },
});
