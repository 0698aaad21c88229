import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  parseLocalDateTime,
  parseServerTime,
  resetServerTimeOffset,
  serverNow,
  serverTimeOffset,
  updateServerTimeOffset,
} from './serverClock';

const local = (y: number, mo: number, d: number, h: number, mi: number, s: number) =>
  new Date(y, mo - 1, d, h, mi, s).getTime();

describe('reading a server time', () => {
  it.each([
    ['ten-digit seconds', 1767574800, 1767574800_000],
    ['thirteen-digit milliseconds', 1767574800123, 1767574800123],
    ['just below 10^11 is seconds', 99_999_999_999, 99_999_999_999_000],
    ['10^11 is milliseconds', 100_000_000_000, 100_000_000_000],
    ['fractional seconds', 1767574800.5, 1767574800500],
    ['digit text of seconds', '1767574800', 1767574800_000],
    ['digit text of milliseconds, padded', ' 1767574800123 ', 1767574800123],
    ['local date-time text', '2026-01-05 09:30:15', local(2026, 1, 5, 9, 30, 15)],
    ['local date-time at midnight', '2026-12-31 00:00:00', local(2026, 12, 31, 0, 0, 0)],
    ['ISO text with zone', '2026-01-05T01:30:15.250Z', Date.UTC(2026, 0, 5, 1, 30, 15, 250)],
    ['missing', undefined, null],
    ['null', null, null],
    ['true', true, null],
    ['false', false, null],
    ['empty text', '', null],
    ['blank text', '   ', null],
    ['words', 'soon', null],
    ['list', [1767574800], null],
    ['object', { t: 1767574800 }, null],
    ['not a number', Number.NaN, null],
    ['31 April', '2026-04-31 10:00:00', null],
    ['hour 24', '2026-01-05 24:00:00', null],
    ['month 13', '2026-13-01 10:00:00', null],
    ['the last moment a Date holds', 8.64e15, 8.64e15],
    ['a count beyond what a Date holds', 8.64e15 + 1, null],
    ['seconds text beyond what a Date holds', '.6E20', null],
    ['seconds far before 1970', -8.64e12 - 1, null],
  ])('%s', (_name, value, expected) => {
    expect(parseServerTime(value)).toBe(expected);
  });

  it('reads the date-time form field by field, not through the engine parser', () => {
    expect(parseLocalDateTime('2024-02-29 23:59:59')).toBe(local(2024, 2, 29, 23, 59, 59));
    expect(parseLocalDateTime('2023-02-29 23:59:59')).toBeNull();
    expect(parseLocalDateTime('2026-1-5 9:30:15')).toBeNull();
  });
});

describe('offset and serverNow', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(local(2026, 1, 5, 9, 0, 0));
    resetServerTimeOffset();
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('follows the local clock plus the last offset; a time that names nothing keeps the old one', () => {
    expect(serverNow()).toBe(Date.now());
    updateServerTimeOffset('2026-01-05 09:00:30');
    expect(serverTimeOffset()).toBe(30_000);
    expect(console.info).toHaveBeenCalledWith('[Socket] updated server time offset', {
      serverTimestamp: local(2026, 1, 5, 9, 0, 30),
      serverTimeOffset: 30_000,
    });
    for (const nothing of [undefined, null, '', false]) updateServerTimeOffset(nothing);
    expect(serverTimeOffset()).toBe(30_000);
    vi.advanceTimersByTime(5_000);
    expect(serverNow()).toBe(local(2026, 1, 5, 9, 0, 35));
    updateServerTimeOffset(Math.floor(local(2026, 1, 5, 8, 59, 0) / 1000));
    expect(serverTimeOffset()).toBe(-65_000);
  });
});
