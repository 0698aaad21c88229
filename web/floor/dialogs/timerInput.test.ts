import { describe, expect, it } from 'vitest';
import {
  entryBackspace,
  entryCleared,
  entryKey,
  entryOpened,
  entryQuick,
  entryTyped,
  sanitizeMinutes,
  timerPayload,
  type MinutesEntry,
} from './timerInput';

describe('sanitizeMinutes', () => {
  it.each([
    ['007', '7'],
    ['00', '0'],
    ['0.5', '0.5'],
    ['000.5', '0.5'],
    ['1.2.3.4', '1.234'],
    ['12a3b', '123'],
    ['abc', ''],
    ['1234567', '123456'],
    ['..5', '.5'],
    ['-30', '30'],
    ['１２', ''],
    ['90 分钟', '90'],
  ])('%j becomes %j', (raw, clean) => expect(sanitizeMinutes(raw)).toBe(clean));
});

type Step = ['open'] | ['type', string] | ['quick', number] | ['key', string] | ['back'] | ['clear'];

function run(steps: Step[]): MinutesEntry {
  let e = entryOpened(60);
  for (const s of steps) {
    if (s[0] === 'open') e = entryOpened(60);
    else if (s[0] === 'type') e = entryTyped(s[1]);
    else if (s[0] === 'quick') e = entryQuick(s[1]);
    else if (s[0] === 'key') e = entryKey(e, s[1]);
    else if (s[0] === 'back') e = entryBackspace(e);
    else e = entryCleared();
  }
  return e;
}

describe('timer entry and its confirmation', () => {
  it.each<{ name: string; steps: Step[]; text: string; chosen: number; minutes: number | null }>([
    { name: 'opening starts at 60', steps: [], text: '60', chosen: 60, minutes: 60 },
    { name: 'a key appends', steps: [['key', '9']], text: '609', chosen: 609, minutes: 609 },
    { name: 'clear then 00', steps: [['clear'], ['key', '00']], text: '0', chosen: 0, minutes: null },
    { name: 'clear alone', steps: [['clear']], text: '', chosen: 0, minutes: null },
    { name: '. then 5', steps: [['clear'], ['key', '.'], ['key', '5']], text: '.5', chosen: 0.5, minutes: 0.5 },
    { name: 'a lone dot', steps: [['clear'], ['key', '.']], text: '.', chosen: 0, minutes: null },
    { name: 'seven digits keep six', steps: [['type', '1234567']], text: '123456', chosen: 123456, minutes: 123456 },
    { name: 'keys stop at six characters', steps: [['key', '1'], ['key', '2'], ['key', '3'], ['key', '4'], ['key', '5']], text: '601234', chosen: 601234, minutes: 601234 },
    { name: 'pasted dots', steps: [['type', '1.2.3.4']], text: '1.234', chosen: 1.234, minutes: 1.234 },
    { name: 'letters dropped', steps: [['type', '9x0']], text: '90', chosen: 90, minutes: 90 },
    { name: 'quick choice', steps: [['key', '5'], ['quick', 90]], text: '90', chosen: 90, minutes: 90 },
    { name: 'backspace', steps: [['back']], text: '6', chosen: 6, minutes: 6 },
    { name: 'backspace on empty', steps: [['clear'], ['back']], text: '', chosen: 0, minutes: null },
    { name: 'fraction', steps: [['type', '1.5']], text: '1.5', chosen: 1.5, minutes: 1.5 },
    { name: 'second dot by key', steps: [['type', '1.5'], ['key', '.'], ['key', '2']], text: '1.52', chosen: 1.52, minutes: 1.52 },
    { name: 'leading zeros by keys', steps: [['clear'], ['key', '0'], ['key', '0'], ['key', '7']], text: '7', chosen: 7, minutes: 7 },
    { name: 'reopening resets', steps: [['type', '5'], ['open']], text: '60', chosen: 60, minutes: 60 },
  ])('$name', ({ steps, text, chosen, minutes }) => {
    const e = run(steps);
    expect(e).toEqual({ text, chosen });
    const payload = timerPayload('table', e.text);
    expect(payload).toEqual(minutes === null ? null : { mode: 'table', minutes, chargeMode: 'duration', method: 'from-open-time' });
  });

  it('another mode counts from the class start', () => {
    expect(timerPayload('course', '45')).toEqual({ mode: 'course', minutes: 45, chargeMode: 'duration', method: 'from-class-start' });
  });
});
