// The quarter range of any offset: it agrees with the calendar (checked against Date where Date
// reaches), each "下季度" starts the day after the previous quarter ends, and the text never breaks.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { quarterRange } from './memberCentre';

const pad = (n: number) => String(n).padStart(2, '0');
const dateOf = (d: Date) => `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;

describe('quarter range of any offset', () => {
  it('matches the calendar for years 0..9999', () => {
    fc.assert(
      fc.property(fc.integer({ min: -8105, max: 31_894 }), (offset) => {
        const start = new Date(0);
        start.setUTCFullYear(2026, 3 + 3 * offset, 1);
        const end = new Date(0);
        end.setUTCFullYear(2026, 3 + 3 * offset + 3, 0);
        expect(quarterRange(offset)).toEqual({ start: dateOf(start), end: dateOf(end) });
      }),
    );
  });

  it('quarters follow each other without a gap for any offset', () => {
    const nextDay = (date: string) => {
      const [, y, m, d] = /^(-?\d+)-(\d\d)-(\d\d)$/.exec(date)!;
      // the end of a quarter is the end of its month, so the next day opens the next month
      const month = Number(m) === 12 ? 1 : Number(m) + 1;
      const year = Number(m) === 12 ? BigInt(y) + 1n : BigInt(y);
      expect(Number(d)).toBeGreaterThanOrEqual(30);
      return `${year < 0n ? '-' + String(-year).padStart(4, '0') : String(year).padStart(4, '0')}-${pad(month)}-01`;
    };
    fc.assert(
      fc.property(fc.integer({ min: -(2 ** 50), max: 2 ** 50 }), (offset) => {
        expect(quarterRange(offset + 1).start).toBe(nextDay(quarterRange(offset).end));
        expect(quarterRange(offset).start).toMatch(/^-?\d{4,}-(01|04|07|10)-01$/);
      }),
    );
  });
});
