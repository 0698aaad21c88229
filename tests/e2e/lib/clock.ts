// A page clock that stands (nearly) still while everything else runs, for chromium
// (`page.addInitScript` before the page loads) and for the real window (`layoutScript`, through
// WebDriver, once it has loaded). The floor's clocks, and its per-minute re-reads, read the time
// through `Date.now`; held at the stand-in's frozen moment (`tablesNow`), a tile shows the same
// time however long a test takes, so no expectation crosses a minute by chance on a slow
// machine. Timers, frames and transitions keep their real pace. Must stay self-contained: it is
// sent to the page as its source text.

/**
 * From now on `Date.now()` in the page answers `ms` plus 1/1024 ms for each reading so far. It
 * must not stand quite still: Vue runs a handler further up an event's path only when the
 * event's time (a reading of `Date.now` at its first handler) comes after the handler's own, so
 * a clock that answers one value would have every such handler skip its events. At this pace a
 * million readings pass before the clock reaches the next second (1/1024 is the smallest step a
 * time of this size keeps exactly).
 */
export function holdClock(ms: number): boolean {
  let readings = 0;
  Date.now = () => ms + ++readings / 1024;
  return true;
}
