import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';

// The soak runs of page code (tests/soak/run.sh): long, one at a time, each printing its figures
// through SOAK_FIGURES once vitest has finished.
export default defineConfig({
  resolve: { alias: { '@': fileURLToPath(new URL('./web', import.meta.url)) } },
  test: {
    include: ['tests/soak/**/*.soak.ts'],
    environment: 'happy-dom',
    fileParallelism: false,
    testTimeout: 30 * 60_000,
    hookTimeout: 60_000,
  },
});
