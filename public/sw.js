// Service worker of the page: keeps copies of the page's own files so that route addresses
// load offline. Page loads go to the network first; other same-origin GETs are answered from
// the cache at once while a fresh copy is fetched for next time. Other origins and "/api" are
// never touched.
const CACHE_NAME = 'dade-app-shell-v3';
const APP_SHELL = ['/', '/index.html'];

function storeCopy(key, response) {
  // Never waited for: the answer to the page does not depend on the store.
  caches
    .open(CACHE_NAME)
    .then((cache) => cache.put(key, response))
    .catch(() => {});
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE_NAME);
      await cache.addAll(APP_SHELL);
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name)));
      await self.clients.claim();
    })(),
  );
});

function isApiPath(pathname) {
  return pathname === '/api' || pathname.startsWith('/api/');
}

async function pageLoad(request) {
  try {
    const response = await fetch(request);
    // Only a successful page is kept as the offline copy, so one error page never replaces it.
    if (response.ok) storeCopy('/index.html', response.clone());
    return response;
  } catch (error) {
    const stored = await caches.match('/index.html');
    if (stored) return stored;
    throw error;
  }
}

async function fileRequest(request) {
  const stored = await caches.match(request);
  const fresh = fetch(request).then(
    (response) => {
      if (response.ok) storeCopy(request, response.clone());
      return response;
    },
    (error) => {
      if (stored) return stored;
      throw error;
    },
  );
  if (stored) {
    fresh.catch(() => {});
    return stored;
  }
  return fresh;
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
  event.respondWith(fileRequest(request));
});
