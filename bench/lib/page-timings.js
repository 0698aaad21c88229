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
const allByPath = (re) => resources.filter((r) => re.test(new URL(r.name).pathname));
// The entry script; the screen's own chunks and the style sheets come with it or after it.
const bundle = allByPath(/^\/assets\/index-[^/]+\.js$/)[0];
const scripts = allByPath(/^\/assets\/[^/]+\.js$/);
const styles = allByPath(/^\/assets\/[^/]+\.css$/);
const style = styles[0];
// What the painted screen fetched before its paint: every script chunk and style sheet.
const painted = (list) => list.filter((r) => r.responseEnd <= paint.startTime);
const bytesOf = (list) => ({
  files: list.length,
  transfer: list.reduce((sum, r) => sum + r.transferSize, 0),
  encoded: list.reduce((sum, r) => sum + r.encodedBodySize, 0),
  decoded: list.reduce((sum, r) => sum + r.decodedBodySize, 0),
});
const markAt = (name) => at(performance.getEntriesByName(name, 'mark')[0]?.startTime);
return {
  url: location.href,
  navigationStart: performance.timeOrigin,
  documentRequested: at(nav?.requestStart),
  documentServed: at(nav?.responseEnd),
  bundleRequested: at(bundle?.requestStart ?? bundle?.startTime),
  bundleServed: at(bundle?.responseEnd),
  bundleBytes: bundle ? { scripts: bytesOf(painted(scripts)), styles: bytesOf(painted(styles)) } : null,
  styleServed: at(style?.responseEnd),
  scriptEvaluated: markAt('qebo:script-evaluated'),
  appMounted: markAt('qebo:app-mounted'),
  routeReady: markAt('qebo:route-ready'),
  firstPaint: at(paint.startTime),
};
