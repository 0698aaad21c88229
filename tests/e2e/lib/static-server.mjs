// Serves a built page folder the way the desktop program does: GET and HEAD only, exact paths
// from the folder, every other path answered with /index.html, content type by extension.
import http from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
};

export async function startStatic(root, { port = 0, host = '127.0.0.1' } = {}) {
  const base = path.resolve(root);
  async function file(p) {
    const full = path.resolve(base, '.' + p);
    if (!full.startsWith(base + path.sep)) return null;
    try {
      if (!(await stat(full)).isFile()) return null;
      return { full, bytes: await readFile(full) };
    } catch {
      return null;
    }
  }
  const server = http.createServer(async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' });
      return res.end();
    }
    let p = new URL(req.url, 'http://x').pathname;
    try {
      p = decodeURIComponent(p);
    } catch {
      /* keep the raw path */
    }
    const hit = (await file(p)) || (await file('/index.html'));
    if (!hit) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(hit.full)] || 'application/octet-stream',
      'Content-Length': hit.bytes.length,
      'Cache-Control': 'no-cache',
    });
    res.end(req.method === 'HEAD' ? undefined : hit.bytes);
  });
  await new Promise((r) => server.listen(port, host, r));
  const actual = server.address().port;
  return {
    url: `http://${host}:${actual}`,
    close: () => new Promise((r) => (server.closeAllConnections?.(), server.close(r))),
  };
}
