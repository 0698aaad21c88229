// The SQLite WebAssembly module as a file of the build output: its URL carries the build's
// content hash, and the page hands it to sql.js when it opens a database.
import sqlWasmUrl from 'sql.js/dist/sql-wasm.wasm?url';

export { sqlWasmUrl };
