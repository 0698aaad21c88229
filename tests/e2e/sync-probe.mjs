// The local database code bundled on its own as a plain script, for page tests and benchmarks
// that put it into a loaded page with addScriptTag. It makes local changes the way the page's
// own screens do, through the same code, without any hook in the shipped page. The script
// defines `window.qeboLocalDbProbe` with the module's exports (createLocalDb, ...).
import { build } from 'vite';
import { fileURLToPath } from 'node:url';

const entry = fileURLToPath(new URL('../../web/localdb/localDb.ts', import.meta.url));

let built;

/** Text of the script; built once per process. */
export function localDbProbeScript() {
  built ??= build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ['iife'], name: 'qeboLocalDbProbe', fileName: () => 'local-db-probe.js' },
    },
  }).then((out) => {
    const result = Array.isArray(out) ? out[0] : out;
    return result.output[0].code;
  });
  return built;
}
