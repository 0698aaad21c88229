// The SQLite WebAssembly module as a file of the build output: its URL carries the build's
// content hash, and the reading worker hands it to sql.js when it loads the engine.
import sqlWasmUrl from 'sql.js/dist/sql-wasm.wasm?url';

export { sqlWasmUrl };
