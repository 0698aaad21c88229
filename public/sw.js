// Service worker of the page: keeps the files of the build it came with, so that every screen
// loads offline once the page has loaded once. The build (vite.config.ts) writes the list of its
// own files into this script, so a new build is a new worker: it stores all of its files when it
// installs (a file already stored under its content-hashed name is not fetched again) and, once
// active, removes whatever the build does not list. Page loads go to the network first and
// fall back to the stored page; the build's files are answered from the store. Everything else
// (other origins, "/api", files the build does not list) is left to the network and never kept.
const CACHE_NAME = 'dade-app-shell-v3';
// Replaced by the build with its own list; a worker served unbuilt stores nothing.
const BUILD = /* build files */ { rev: 'unbuilt', files: [] };
/** The stored page, answered for every page load the network cannot serve. */
const PAGE = '/index.html';
const LISTED = new Set(BUILD.files);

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

async function storeBuild() {
  const cache = await caches.open(CACHE_NAME);
  const stored = new Set((await cache.keys()).map((request) => new URL(request.url).pathname));
  await Promise.all(
    BUILD.files.map(async (path) => {
      // Every name but the page's carries its content's hash: one stored is this build's file.
      if (path !== PAGE && stored.has(path)) return;
      const response = await fetch(path, { cache: 'no-cache' });
      if (!storable(path, response)) throw new Error(`${path} was answered ${response.status}, not stored`);
      await cache.put(path, response);
    }),
  );
}

/** Removes the stores of other workers and every entry this build does not list. */
async function dropOthers() {
  const names = await caches.keys();
  await Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name)));
  const cache = await caches.open(CACHE_NAME);
  const entries = await cache.keys();
  await Promise.all(
    entries.filter((request) => {
      const url = new URL(request.url);
      return url.search !== '' || !LISTED.has(url.pathname);
    }).map((request) => cache.delete(request)),
  );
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
    const stored = await caches.match(PAGE, { cacheName: CACHE_NAME });
    if (stored) return stored;
    throw error;
  }
}

async function buildFile(request, path) {
  const stored = await caches.match(path, { cacheName: CACHE_NAME });
  if (stored) return stored;
  const response = await fetch(request);
  if (storable(path, response)) {
    const copy = response.clone();
    // Never waited for: the answer to the page does not depend on the store.
    caches
      .open(CACHE_NAME)
      .then((cache) => cache.put(path, copy))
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
  if (url.search === '' && LISTED.has(url.pathname)) event.respondWith(buildFile(request, url.pathname));
});
