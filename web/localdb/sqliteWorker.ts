// The worker that reads one picked SQLite file for the page (`sqliteInWorker.ts`): one request,
// its tables posted back as they are read, then the outcome; the page ends the worker after it.
import { serveRead, type ReadMessage, type ReadRequest } from './sqliteInWorker';
import { loadSqlJs } from './sqlEngine';

const scope = self as unknown as { onmessage: ((event: MessageEvent<ReadRequest>) => void) | null; postMessage(message: ReadMessage): void };

scope.onmessage = (event) => {
  scope.onmessage = null;
  void serveRead(event.data, (message) => scope.postMessage(message), loadSqlJs);
};
