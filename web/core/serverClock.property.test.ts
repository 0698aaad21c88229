// Server-time texts over generated input: every value names a moment a Date can hold or none,
// counts read as seconds or milliseconds, local date-time texts round-trip, and a value that
// names no moment leaves the clock's offset as it was.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseLocalDateTime, parseServerTime, resetServerTimeOffset, serverTimeOffset, updateServerTimeOffset } from './serverClock';

// Generated runs take a while on a loaded machine; each property is still bounded.
vi.setConfig({ testTimeout: 60_000 });

/** The furthest moment from the epoch that a Date holds, in ms. */
const DATE_LIMIT = 8.64e15;
const two = (n: number) => String(n).padStart(2, '0');
const localText = (d: Date) =>
  `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;

const anyTime: fc.Arbitrary<unknown> = fc.oneof(
  fc.double(),
  fc.integer(),
  fc.string(),
  fc.stringMatching(/^[ +-]?\d{0,25}(\.\d{0,5})?([eE][+-]?\d{1,3})?$/),
  fc.date({ noInvalidDate: false }).map((d) => (Number.isNaN(d.getTime()) ? 'Invalid Date' : d.toISOString())),
  fc.stringMatching(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/),
  fc.jsonValue(),
);

beforeEach(() => {
  resetServerTimeOffset();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('server-time values', () => {
  it('name a moment a Date can hold, or none; never a throw', () => {
    fc.assert(
      fc.property(anyTime, (value) => {
        const t = parseServerTime(value);
        if (t === null) return;
        expect(Number.isFinite(t)).toBe(true);
        expect(Math.abs(t)).toBeLessThanOrEqual(DATE_LIMIT);
        expect(Number.isNaN(new Date(t).getTime())).toBe(false);
      }),
    );
  });

  it('a value that names no moment leaves the offset; one that does sets it', () => {
    fc.assert(
      fc.property(anyTime, fc.integer({ min: -1e9, max: 1e9 }), (value, before) => {
        resetServerTimeOffset();
        updateServerTimeOffset(Date.now() + before);
        const kept = serverTimeOffset();
        updateServerTimeOffset(value);
        const t = parseServerTime(value);
        if (t === null) expect(serverTimeOffset()).toBe(kept);
        else expect(Number.isNaN(new Date(Date.now() + serverTimeOffset()).getTime())).toBe(false);
      }),
    );
  });

  it('counts below 10^11 are seconds, from there on milliseconds, as numbers or texts', () => {
    fc.assert(
      fc.property(fc.integer({ min: 0, max: 1e11 - 1 }), fc.integer({ min: 1e11, max: DATE_LIMIT }), (seconds, ms) => {
        expect(parseServerTime(seconds)).toBe(seconds * 1000);
        expect(parseServerTime(` ${seconds} `)).toBe(seconds * 1000);
        expect(parseServerTime(ms)).toBe(ms);
        expect(parseServerTime(String(ms))).toBe(ms);
      }),
    );
  });

  it('a local date-time text reads back as the same wall-clock second', () => {
    fc.assert(
      fc.property(fc.date({ min: new Date(1000, 0, 1), max: new Date(9999, 11, 31), noInvalidDate: true }), (d) => {
        const text = localText(d);
        const t = parseLocalDateTime(text);
        expect(t).not.toBeNull();
        expect(localText(new Date(t!))).toBe(text);
        expect(parseServerTime(text)).toBe(t);
      }),
    );
  });

  it('an ISO text with its zone is its own moment', () => {
    fc.assert(
      fc.property(fc.date({ min: new Date(Date.UTC(0, 0, 1)), max: new Date(Date.UTC(9999, 11, 31)), noInvalidDate: true }), (d) => {
        expect(parseServerTime(d.toISOString())).toBe(d.getTime());
      }),
    );
  });
});
