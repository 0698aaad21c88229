// Stand-in back end for tests and the demo: HTTP API under /api and the WebSocket /socket,
// bound to loopback only. Area routes live in ./routes/*.mjs; each exports
// `register(api)` and adds its endpoints with `api.route(method, path, handler)`.
//
// Control interface (JSON, under /__control) for tests:
//   POST /__control/reset  {state?}           forget scripts, records and area state; `state` is
//                                             set before the areas rebuild theirs (a test's
//                                             frozen `tablesNow` is then the demo floor's "now")
//   POST /__control/script  {method, path, status?, body?, delayMs?, drop?, hold?, times?}
//                           answer the next `times` (default 1, 0 = always) matching calls this way;
//                           `drop: true` destroys the connection without an answer; `hold: true`
//                           keeps the call unanswered until /__control/release (a reset drops it)
//   POST /__control/release {path?}          let held calls (of that path, else all) go on
//   POST /__control/unscript                  forget the scripted answers only (records and state stay)
//   GET  /__control/requests[?path=/api/x]    recorded HTTP requests, oldest first
//   GET  /__control/frames                    frames received from socket clients
//   GET  /__control/sockets                   connected sockets {id, token, url}
//   POST /__control/push    {data} | {text}   send a frame (JSON `data` or raw `text`) to every socket
//   POST /__control/close-sockets {code?}     close every socket from the server side
//   POST /__control/refuse-sockets {refuse}   refuse (or accept again) new socket connections
//   POST /__control/state   {...}             merge into the area state (see routes)
//   GET  /__control/state                     the area state
import http from 'node:http';
import { readdir } from 'node:fs/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type, token, Authorization',
  'Access-Control-Max-Age': '600',
};

function send(res, status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body ?? null);
  res.writeHead(status, { ...CORS, 'Content-Type': 'application/json; charset=utf-8' });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function parseJson(text) {
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const DROPPED = Object.freeze({ dropped: true });

/**
 * Starts the stand-in. Options: port (0 = any free port), host (loopback only), demo (load the
 * sample venue), keepAlive (see below). Resolves with {url, port, api, close()}.
 *
 * Every answer closes its connection unless `keepAlive` is set: a browser resends a request on
 * its own when a reused keep-alive connection dies before the answer, which would hide a
 * scripted `drop` (and send a state-changing request twice behind the page's back). Benchmarks
 * that script no drops may keep connections, as a real back end does.
 */
export async function startBackend({ port = 8787, host = '127.0.0.1', demo = false, keepAlive = false } = {}) {
  if (!['127.0.0.1', 'localhost', '::1'].includes(host)) throw new Error('the stand-in binds loopback only');

  const routes = new Map(); // "METHOD /path" -> handler
  const sockets = new Set();
  let scripts = [];
  /** Calls held by a script with `hold`, each with the function that ends its wait. */
  let held = [];
  let requests = [];
  let frames = [];
  let refuseSockets = false;
  let nextSocketId = 1;
  const resetHooks = [];
  const connectHooks = [];
  const frameHooks = [];

  const api = {
    state: {},
    demo,
    /** handler(ctx) -> {status?, body} | body ; ctx = {method, path, query, headers, body, token} */
    route(method, routePath, handler) {
      routes.set(`${method.toUpperCase()} ${routePath}`, handler);
    },
    onReset(fn) {
      resetHooks.push(fn);
    },
    /** fn(socket, info) when a client connects; info = {token, url} */
    onConnect(fn) {
      connectHooks.push(fn);
    },
    /** fn(socket, text, parsed) for every frame a client sends */
    onFrame(fn) {
      frameHooks.push(fn);
    },
    push(data) {
      const text = typeof data === 'string' ? data : JSON.stringify(data);
      for (const s of sockets) if (s.readyState === 1) s.send(text);
      return sockets.size;
    },
    sockets: () => [...sockets],
    ok: (data = null, msg = 'ok') => ({ code: 1, msg, data }),
    /** A handler's answer that closes the connection without one (a lost answer). */
    dropped: DROPPED,
    fail: (msg, code = 0, data = null) => ({ code, msg, data }),
  };

  /** Ends the wait of held calls (of one path, else all): they go on, or are dropped unanswered. */
  function release(onlyPath, outcome = 'go') {
    const going = held.filter((h) => !onlyPath || h.path === onlyPath);
    held = held.filter((h) => !going.includes(h));
    for (const h of going) h.release(outcome);
    return going.length;
  }

  function reset(seed = {}) {
    // A call held over from an earlier test must not act on the state of the next one.
    release(undefined, 'drop');
    scripts = [];
    requests = [];
    frames = [];
    refuseSockets = false;
    for (const key of Object.keys(api.state)) delete api.state[key];
    Object.assign(api.state, seed);
    for (const fn of resetHooks) fn(api.state);
  }

  const files = (await readdir(path.join(here, 'routes'))).filter((f) => f.endsWith('.mjs')).sort();
  for (const f of files) {
    const mod = await import(pathToFileURL(path.join(here, 'routes', f)).href);
    mod.register(api);
  }
  reset();

  async function control(req, res, url, bodyText) {
    const body = parseJson(bodyText) ?? {};
    const p = url.pathname.slice('/__control'.length);
    if (p === '/reset' && req.method === 'POST') {
      reset(body.state && typeof body.state === 'object' ? body.state : {});
      return send(res, 200, { ok: true });
    }
    if (p === '/script' && req.method === 'POST') {
      const list = Array.isArray(body) ? body : [body];
      for (const s of list) scripts.push({ times: 1, ...s, method: (s.method || 'ANY').toUpperCase() });
      return send(res, 200, { ok: true });
    }
    if (p === '/release' && req.method === 'POST') {
      return send(res, 200, { released: release(body.path) });
    }
    if (p === '/unscript' && req.method === 'POST') {
      scripts = [];
      return send(res, 200, { ok: true });
    }
    if (p === '/requests') {
      const only = url.searchParams.get('path');
      return send(res, 200, only ? requests.filter((r) => r.path === only) : requests);
    }
    if (p === '/frames') return send(res, 200, frames);
    if (p === '/sockets') return send(res, 200, [...sockets].map((s) => ({ id: s.qeboId, token: s.qeboToken, url: s.qeboUrl })));
    if (p === '/push' && req.method === 'POST') {
      const n = api.push(body.text !== undefined ? String(body.text) : body.data);
      return send(res, 200, { sent: n });
    }
    if (p === '/close-sockets' && req.method === 'POST') {
      for (const s of sockets) s.close(body.code || 1000, 'closed by test');
      return send(res, 200, { ok: true });
    }
    if (p === '/refuse-sockets' && req.method === 'POST') {
      refuseSockets = body.refuse !== false;
      return send(res, 200, { ok: true });
    }
    if (p === '/state') {
      if (req.method === 'POST') Object.assign(api.state, body);
      return send(res, 200, api.state);
    }
    return send(res, 404, { error: 'unknown control path' });
  }

  const server = http.createServer(async (req, res) => {
    if (!keepAlive) res.setHeader('Connection', 'close');
    const url = new URL(req.url, 'http://stand-in');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      return res.end();
    }
    const bodyText = await readBody(req);
    if (url.pathname.startsWith('/__control')) return control(req, res, url, bodyText);

    const apiPath = url.pathname.startsWith('/api/') ? url.pathname.slice(4) : url.pathname;
    const headers = { ...req.headers };
    const token = headers.token || (headers.authorization || '').replace(/^Bearer /, '') || '';
    const record = {
      method: req.method,
      path: apiPath,
      query: Object.fromEntries(url.searchParams),
      headers,
      body: parseJson(bodyText),
      time: Date.now(),
    };
    requests.push(record);

    const script = scripts.find(
      (s) => (s.method === 'ANY' || s.method === req.method) && s.path === apiPath && s.times !== -1,
    );
    if (script) {
      if (script.times > 0 && --script.times === 0) script.times = -1;
      if (script.delayMs) await sleep(script.delayMs);
      if (script.hold && (await new Promise((resolve) => held.push({ path: apiPath, release: resolve }))) === 'drop') {
        return req.socket.destroy();
      }
      if (script.drop) return req.socket.destroy();
      if (script.status !== undefined || script.body !== undefined) {
        return send(res, script.status ?? 200, script.body ?? { code: 1, msg: 'ok', data: null });
      }
    }
    const handler = routes.get(`${req.method} ${apiPath}`);
    if (!handler) return send(res, 404, { code: 404, msg: `no such endpoint: ${req.method} ${apiPath}`, data: null });
    try {
      const out = await handler({ ...record, token, api, state: api.state });
      if (out === DROPPED) return req.socket.destroy();
      if (out && typeof out === 'object' && 'status' in out && 'body' in out) return send(res, out.status, out.body);
      return send(res, 200, out);
    } catch (e) {
      return send(res, 500, { code: 500, msg: String(e?.message || e), data: null });
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://stand-in');
    if (url.pathname !== '/socket' || refuseSockets) {
      socket.write('HTTP/1.1 403 Forbidden\r\n\r\n');
      return socket.destroy();
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.qeboId = nextSocketId++;
      ws.qeboToken = url.searchParams.get('token') || '';
      ws.qeboUrl = req.url;
      sockets.add(ws);
      ws.on('close', () => sockets.delete(ws));
      ws.on('message', (raw) => {
        const text = raw.toString('utf8');
        const parsed = parseJson(text);
        frames.push({ socket: ws.qeboId, text, data: parsed, time: Date.now() });
        if (text === 'PING') ws.send(JSON.stringify({ type: 'PONG', time: Date.now() }));
        for (const fn of frameHooks) fn(ws, text, parsed);
      });
      for (const fn of connectHooks) fn(ws, { token: ws.qeboToken, url: req.url });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;
  return {
    port: actualPort,
    url: `http://${host}:${actualPort}`,
    api,
    async close() {
      for (const s of sockets) s.terminate();
      wss.close();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    },
  };
}

// `node tests/backend/server.mjs [--demo] [--port N]`
if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const args = process.argv.slice(2);
  const portArg = args.indexOf('--port');
  const port = portArg >= 0 ? Number(args[portArg + 1]) : 8787;
  const b = await startBackend({ port, demo: args.includes('--demo') });
  console.log(`stand-in back end on ${b.url}${args.includes('--demo') ? ' (demo venue)' : ''}`);
  const stop = () => b.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
