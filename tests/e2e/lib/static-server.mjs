// Serves a built page folder the way the desktop program does: GET and HEAD only, exact paths
// from the folder, every other path answered with /index.html, content type by extension.
import http from 'node:http';
import { readdir, readFile, stat } from 'node:fs/promises';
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

/** Every script file below `dir`. */
async function scriptsBelow(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await scriptsBelow(full)));
    else if (/\.m?js$/.test(entry.name)) found.push(full);
  }
  return found;
}

/**
 * The built page folder as the server answers it: `answer(pathname)` gives the exact file, else
 * /index.html, with its content type (null when there is neither). `backend: {built, actual}`
 * answers the page as if it had been built for another back-end address: every `//<built>/` in
 * its scripts (the build settings' back-end URLs, "http://127.0.0.1:8787/api" and
 * "ws://127.0.0.1:8787/socket" by default) names `actual` instead. The tests' stand-in then
 * listens on a port of its own, and the page stays what `vite build` makes of the same settings
 * with that port. A folder whose scripts never name `built` is refused: its page would talk to
 * some other back end.
 */
export async function pageFolder(root, { backend } = {}) {
  const base = path.resolve(root);
  const from = backend ? `//${backend.built}/` : '';
  const to = backend ? `//${backend.actual}/` : '';
  if (backend) {
    let named = false;
    for (const script of await scriptsBelow(base)) if ((await readFile(script, 'utf8')).includes(from)) named = true;
    if (!named) throw new Error(`the page in ${base} names no back end at ${backend.built}: build it for that address (QEBO_BACKEND_PORT)`);
  }
  async function file(p) {
    const full = path.resolve(base, '.' + p);
    if (!full.startsWith(base + path.sep)) return null;
    try {
      if (!(await stat(full)).isFile()) return null;
      const bytes = await readFile(full);
      if (!backend || !/\.m?js$/.test(full)) return { full, bytes };
      return { full, bytes: Buffer.from(bytes.toString('utf8').replaceAll(from, to)) };
    } catch {
      return null;
    }
  }
  return {
    async answer(pathname) {
      const hit = (await file(pathname)) || (await file('/index.html'));
      return hit && { bytes: hit.bytes, type: TYPES[path.extname(hit.full)] || 'application/octet-stream' };
    },
  };
}

/** Starts the server on `port` (0: one the kernel gives it); `backend` as for `pageFolder`. */
export async function startStatic(root, { port = 0, host = '127.0.0.1', backend } = {}) {
  const folder = await pageFolder(root, { backend });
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
    const hit = await folder.answer(p);
    if (!hit) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, {
      'Content-Type': hit.type,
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
