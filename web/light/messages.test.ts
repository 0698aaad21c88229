import { describe, expect, it, vi, beforeEach } from 'vitest';

const sent: unknown[] = [];
vi.mock('@/core/socketBus', () => ({
  onSocketMessage: () => () => {},
  sendSocketMessage: (m: unknown) => {
    sent.push(m);
    return true;
  },
}));

import { bytesToHex, commandToBytes, formatLocalTime, hexToBytes, parseDimmerMessage, sendDimmerStatus } from './messages';

describe('parseDimmerMessage', () => {
  const ok = { type: 'dimmer', data: { com: ' 01 0A ff ', mode: 'COM', id: 7 } };
  it.each([
    ['not an object', 'dimmer'],
    ['array data', { type: 'dimmer', data: [] }],
    ['null data', { type: 'dimmer', data: null }],
    ['missing data', { type: 'dimmer' }],
    ['capital type', { type: 'Dimmer', data: ok.data }],
    ['type with blank', { type: 'dimmer ', data: ok.data }],
    ['number com', { type: 'dimmer', data: { com: 12, mode: 'COM' } }],
    ['blank com', { type: 'dimmer', data: { com: ' \t\n\u3000', mode: 'COM' } }],
    ['lower-case mode', { type: 'dimmer', data: { com: '01', mode: 'com' } }],
    ['mode with blank', { type: 'dimmer', data: { com: '01', mode: 'COM ' } }],
    ['missing mode', { type: 'dimmer', data: { com: '01' } }],
  ])('%s gives none', (_name, message) => {
    expect(parseDimmerMessage(message)).toBeNull();
  });

  it('keeps the received data whole and trims com', () => {
    const cmd = parseDimmerMessage(ok)!;
    expect(cmd.com).toBe('01 0A ff');
    expect(cmd.mode).toBe('COM');
    expect(cmd.data).toBe(ok.data);
    expect(cmd.data.com).toBe(' 01 0A ff ');
  });

  it('does not count U+0085 as white space', () => {
    expect(parseDimmerMessage({ type: 'dimmer', data: { com: '\u0085', mode: 'COM_ASCII' } })?.com).toBe('\u0085');
  });
});

describe('hex conversion', () => {
  it.each([
    ['01 0A ff', [0x01, 0x0a, 0xff]],
    ['1 23 4', [0x12, 0x34]],
    ['', []],
    [' \t\u3000', []],
    ['A\u00a0b', [0xab]],
  ])('hexToBytes(%j)', (text, bytes) => {
    expect(hexToBytes(text)).toEqual(bytes);
  });

  it.each(['0x01', '123', '01,02', 'A', 'zz', '01-02'])('hexToBytes(%j) fails with the text as passed', (text) => {
    expect(() => hexToBytes(text)).toThrow('非法十六进制串: ' + text);
  });

  it.each([
    [[0, 10, 255], '00 0a ff'],
    [[], ''],
    [new Uint8Array([1, 2]), '01 02'],
  ])('bytesToHex(%j)', (bytes, text) => {
    expect(bytesToHex(bytes)).toBe(text);
    expect(hexToBytes(text)).toEqual(Array.from(bytes));
  });

  it.each([
    ['COM', '01 0A ff', [1, 10, 255]],
    ['COM', 'zz', null],
    ['COM', '0x01', null],
    ['COM_ASCII', 'AB', [0x41, 0x42]],
    ['COM_ASCII', '\u706f', [0xe7, 0x81, 0xaf]],
    ['COM_ASCII', '\ud800', [0xef, 0xbf, 0xbd]],
  ] as const)('commandToBytes in mode %s of %j', (mode, com, bytes) => {
    expect(commandToBytes(com, mode)).toEqual(bytes);
  });
});

describe('dimmer_status reply', () => {
  beforeEach(() => {
    sent.length = 0;
  });

  it('formats local time with two-digit parts', () => {
    expect(formatLocalTime(new Date(2024, 2, 5, 7, 8, 9))).toBe('2024-03-05 07:08:09');
  });

  it.each([
    ['', true],
    ['响应超时', false],
  ])('error %j gives ok %s, with received fields first and replaced reply fields last', (error, ok) => {
    vi.useFakeTimers({ now: new Date(2024, 2, 5, 7, 8, 9) });
    sendDimmerStatus({ ok: 'x', com: ' 01 ', error: 'old', type: 't', time: 1 }, error, '0a');
    vi.useRealTimers();
    expect(sent).toHaveLength(1);
    const reply = sent[0] as { type: string; data: Record<string, unknown>; time: string };
    expect(Object.keys(reply)).toEqual(['type', 'data', 'time']);
    expect(reply.type).toBe('dimmer_status');
    expect(reply.time).toBe('2024-03-05 07:08:09');
    expect(Object.keys(reply.data)).toEqual(['com', 'type', 'time', 'ok', 'response', 'error']);
    expect(reply.data).toMatchObject({ com: ' 01 ', type: 't', time: 1, ok, response: '0a', error });
  });
});
