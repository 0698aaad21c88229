// Service worker: filled in with the application frame.
self.addEventListener('install', () => self.skipWaiting());
