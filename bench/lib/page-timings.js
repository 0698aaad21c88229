// Body of an async function run in the page as soon as its document exists (by the test
// executable's start-up trace, and over DevTools in Chromium): waits for the first contentful
// paint, then answers the page's own start-up timings in wall-clock ms since the epoch.
const paint = await new Promise((resolve) => {
  const find = (list) => list.find((e) => e.name === 'first-contentful-paint');
  const now = find(performance.getEntriesByType('paint'));
  if (now) return resolve(now);
  const observer = new PerformanceObserver((list) => {
    const hit = find(list.getEntries());
    if (hit) (observer.disconnect(), resolve(hit));
  });
  observer.observe({ type: 'paint', buffered: true });
});
// The marks of the app's start-up come after the paint only when the paint was not the app's.
await new Promise((resolve) => setTimeout(resolve, 0));
const at = (t) => (typeof t === 'number' ? performance.timeOrigin + t : null);
const nav = performance.getEntriesByType('navigation')[0];
const resources = performance.getEntriesByType('resource');
const byPath = (re) => resources.find((r) => re.test(new URL(r.name).pathname));
const bundle = byPath(/^\/assets\/[^/]+\.js$/);
const style = byPath(/^\/assets\/[^/]+\.css$/);
const markAt = (name) => at(performance.getEntriesByName(name, 'mark')[0]?.startTime);
return {
  url: location.href,
  navigationStart: performance.timeOrigin,
  documentRequested: at(nav?.requestStart),
  documentServed: at(nav?.responseEnd),
  bundleRequested: at(bundle?.requestStart ?? bundle?.startTime),
  bundleServed: at(bundle?.responseEnd),
  bundleBytes: bundle ? { transfer: bundle.transferSize, encoded: bundle.encodedBodySize, decoded: bundle.decodedBodySize } : null,
  styleServed: at(style?.responseEnd),
  scriptEvaluated: markAt('qebo:script-evaluated'),
  appMounted: markAt('qebo:app-mounted'),
  routeReady: markAt('qebo:route-ready'),
  firstPaint: at(paint.startTime),
};
