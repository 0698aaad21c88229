// Service worker of the page: keeps the files of the build it came with, so that every screen
// loads offline once the page has loaded once. The build (vite.config.ts) writes the list of its
// own files into this script, so a new build is a new worker: it stores all of its files when it
// installs (each under its path and a digest of its bytes, so that a file already stored with the
// same bytes is not fetched again) and, once active, removes whatever the build does not list. Page loads go to the network first and
// fall back to the stored page; the build's files are answered from the store. Everything else
// (other origins, "/api", files the build does not list) is left to the network and never kept.
const CACHE_NAME = 'dade-app-shell-v3';
// Replaced by the build with its own list of [path, digest of the file's bytes]; a worker served
// unbuilt stores nothing.
const BUILD = /* build files */ { rev: 'unbuilt', files: [] };
/** The stored page, answered for every page load the network cannot serve. */
const PAGE = '/index.html';
/** Where each listed file is stored: its path with its digest as the query. */
const STORED_AS = new Map(BUILD.files.map(([path, sum]) => [path, `${path}?sum=${sum}`]));

/**
 * Only a successful answer of the file itself is stored: never an error, a redirect, or the
 * page that a server sends for a path it holds no file for (a script or an icon answered with
 * HTML).
 */
function storable(path, response) {
  if (!response.ok || response.redirected || response.type !== 'basic') return false;
  const html = /^text\/html\b/i.test(response.headers.get('Content-Type') || '');
  return path.endsWith('.html') ? html : !html;
}

const keyOf = (request) => {
  const url = new URL(request.url);
  return url.pathname + url.search;
};

async function storeBuild() {
  const cache = await caches.open(CACHE_NAME);
  const stored = new Set((await cache.keys()).map(keyOf));
  await Promise.all(
    [...STORED_AS].map(async ([path, key]) => {
      if (stored.has(key)) return;
      const response = await fetch(path, { cache: 'no-cache' });
      if (!storable(path, response)) throw new Error(`${path} was answered ${response.status}, not stored`);
      await cache.put(key, response);
    }),
  );
}

/** Removes the stores of other workers and every entry this build does not list. */
async function dropOthers() {
  const names = await caches.keys();
  await Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name)));
  const cache = await caches.open(CACHE_NAME);
  const keep = new Set(STORED_AS.values());
  const entries = await cache.keys();
  await Promise.all(entries.filter((request) => !keep.has(keyOf(request))).map((request) => cache.delete(request)));
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      await storeBuild();
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      await dropOthers();
      await self.clients.claim();
    })(),
  );
});

function isApiPath(pathname) {
  return pathname === '/api' || pathname.startsWith('/api/');
}

// The stored page stays the one of this worker's build: a page from the network may belong to a
// newer build whose files are not stored yet (its own worker stores them as it installs).
async function pageLoad(request) {
  try {
    return await fetch(request);
  } catch (error) {
    const stored = STORED_AS.has(PAGE) && (await caches.match(STORED_AS.get(PAGE), { cacheName: CACHE_NAME }));
    if (stored) return stored;
    throw error;
  }
}

async function buildFile(request, path) {
  const key = STORED_AS.get(path);
  const stored = await caches.match(key, { cacheName: CACHE_NAME });
  if (stored) return stored;
  const response = await fetch(request);
  if (storable(path, response)) {
    const copy = response.clone();
    // Never waited for: the answer to the page does not depend on the store.
    caches
      .open(CACHE_NAME)
      .then((cache) => cache.put(key, copy))
      .catch(() => {});
  }
  return response;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (isApiPath(url.pathname)) return;
  if (request.mode === 'navigate') {
    event.respondWith(pageLoad(request));
    return;
  }
  if (url.search === '' && STORED_AS.has(url.pathname)) event.respondWith(buildFile(request, url.pathname));
});
