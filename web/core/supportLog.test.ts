import { describe, expect, it } from 'vitest';
import { BURST_LINES, MAX_MESSAGE_CHARS, WINDOW_MS, createSupportLog, failureText, type LogLevel } from './supportLog';

function harness() {
  let now = 0;
  const sent: Array<[LogLevel, string, string]> = [];
  const log = createSupportLog({ now: () => now, send: (...line) => sent.push(line) });
  return { log, sent, advance: (ms: number) => (now += ms) };
}

describe('support log of the page', () => {
  it('lets a burst through, counts the rest and sums them up once the window has passed', () => {
    const { log, sent, advance } = harness();
    for (let i = 0; i < BURST_LINES + 7; i++) log.write('error', 'page', `failure ${i}`);
    expect(sent).toHaveLength(BURST_LINES);
    expect(sent.at(-1)).toEqual(['error', 'page', `failure ${BURST_LINES - 1}`]);
    advance(WINDOW_MS - 1);
    log.write('error', 'page', 'still inside the window');
    expect(sent).toHaveLength(BURST_LINES);
    advance(1);
    log.write('error', 'page', 'next window');
    expect(sent.slice(BURST_LINES)).toEqual([
      ['warning', 'log', "8 lines of the page's log were left out"],
      ['error', 'page', 'next window'],
    ]);
  });

  it('cuts a long message by code points, never inside a surrogate pair', () => {
    const { log, sent } = harness();
    log.write('error', 'page', '𠀀'.repeat(MAX_MESSAGE_CHARS + 5));
    const message = sent[0][2];
    expect(Array.from(message)).toHaveLength(MAX_MESSAGE_CHARS + 1);
    expect(message.endsWith('𠀀…')).toBe(true);
  });

  it.each([
    [new Error('boom'), 'boom'],
    [new TypeError(''), 'TypeError'],
    ['plain text', 'plain text'],
    [42, '42'],
  ])('gives %s the text %s', (reason, text) => {
    expect(failureText(reason)).toBe(text);
  });
});
