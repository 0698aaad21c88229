// The floor's one-second clock on the server time: the clock text of every running table, and on
// interval ticks the per-minute billing re-reads. A tick writes `time`/`timeLabel` only on
// running tables, and only a changed text reaches a tile (reactive views; billing lists are raw
// and replaced whole).
import { toRaw } from 'vue';
import { formatClock, formatElapsed, remainingSeconds, type TableView } from './tableView';

export interface FloorClockDeps {
  /** Every view on the floor, all types (a table two types list, in both). */
  tables: () => readonly TableView[];
  /** Server-corrected now, epoch ms. */
  now: () => number;
  /** Re-reads a running table's billing when its minute has come (given the plain record). */
  syncBilling: (table: TableView, now: number) => void;
}

export function createFloorClock(deps: FloorClockDeps) {
  /** Writes the clock text of every running table; interval ticks also start the re-reads. */
  return function tickTables(intervalTick = false): void {
    const now = deps.now();
    for (const table of deps.tables()) {
      // Reads go to the plain record; writes go through the reactive view, and only when the
      // text changed, so an unchanged tile hears nothing.
      const raw = toRaw(table);
      if (raw.status !== 'active' || raw.openedAt === undefined || raw.openedAt === null) continue;
      if (raw.billingPaused) {
        if (!raw.time) table.time = formatElapsed(raw.openedAt, now);
        if (raw.timeLabel !== '') table.timeLabel = '';
        continue;
      }
      if (intervalTick) deps.syncBilling(raw, now);
      let time: string;
      let label: string;
      if (raw.stopAt !== undefined && raw.stopAt !== null) {
        const left = remainingSeconds(raw.stopAt, now);
        if (left <= 0) continue; // the text keeps its last value
        time = formatClock(left);
        label = '剩';
      } else {
        time = formatElapsed(raw.openedAt, now);
        label = '';
      }
      if (raw.time !== time) table.time = time;
      if (raw.timeLabel !== label) table.timeLabel = label;
    }
  };
}
