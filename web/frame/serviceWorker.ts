// Registration of the page's service worker "/sw.js". Failures are dropped: the page works
// without it.
export async function registerServiceWorker(): Promise<void> {
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return;
  try {
    await navigator.serviceWorker.register('/sw.js');
  } catch {
    /* the page works without the worker */
  }
}
