// Properties of the light command texts over generated input: hex texts of any bytes and any
// spacing, texts that are no hex, and socket messages of any shape.
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';

vi.mock('@/core/socketBus', () => ({ onSocketMessage: () => () => {}, sendSocketMessage: () => true }));

import { bytesToHex, commandToBytes, hexToBytes, parseDimmerMessage } from './messages';

// Generated runs take a while on a loaded machine; each property is still bounded.
vi.setConfig({ testTimeout: 60_000 });

const byteList = fc.array(fc.integer({ min: 0, max: 255 }), { maxLength: 64 });
// Every white space the command text may carry, also inside a pair of digits.
const space = fc.constantFrom(' ', '\t', '\n', '\r', '\v', '\f', '\u00a0', '\u3000', '\u2028', '\u2029', '\ufeff', '\u2003');
const HEX = /^[0-9a-fA-F]$/;

describe('hex texts', () => {
  it('bytes written as hex read back as the same bytes', () => {
    fc.assert(
      fc.property(byteList, (bytes) => {
        expect(hexToBytes(bytesToHex(bytes))).toEqual(bytes);
      }),
    );
  });

  it('white space anywhere, and either case, read as the same bytes', () => {
    fc.assert(
      fc.property(byteList, fc.array(fc.tuple(fc.nat(), space), { maxLength: 12 }), fc.boolean(), (bytes, spaces, upper) => {
        const chars = [...bytesToHex(bytes).replace(/ /g, '')].map((c) => (upper ? c.toUpperCase() : c));
        for (const [at, s] of spaces) chars.splice(at % (chars.length + 1), 0, s);
        expect(hexToBytes(chars.join(''))).toEqual(bytes);
      }),
    );
  });

  it('any text gives bytes of its digit pairs or the one clear error, naming the text', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.string({ unit: 'binary' }), fc.stringMatching(/^[0-9a-fA-F \tzx-]{0,12}$/)), (text) => {
        let bytes: number[] | undefined;
        let error: unknown;
        try {
          bytes = hexToBytes(text);
        } catch (e) {
          error = e;
        }
        if (bytes) {
          const digits = [...text].filter((c) => HEX.test(c));
          expect(bytes.length * 2).toBe(digits.length);
          expect(bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
          expect(commandToBytes(text, 'COM')).toEqual(bytes);
        } else {
          expect(error).toBeInstanceOf(Error);
          expect((error as Error).message).toBe('非法十六进制串: ' + text);
          expect(commandToBytes(text, 'COM')).toBeNull();
        }
      }),
    );
  });

  it('"COM_ASCII" text is its UTF-8 bytes, whatever it holds', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary' }), (text) => {
        const bytes = commandToBytes(text, 'COM_ASCII')!;
        expect(bytes).toEqual([...Buffer.from(text, 'utf8')]);
      }),
    );
  });
});

// Socket messages: mostly near-misses of a light command, with keys that trip naive code.
const key = fc.constantFrom('type', 'data', 'com', 'mode', 'id', 'toString', 'valueOf', '__proto__', 'constructor');
const loose: fc.Arbitrary<unknown> = fc.oneof(fc.jsonValue(), fc.dictionary(key, fc.jsonValue(), { maxKeys: 4 }));
const com = fc.oneof(fc.string(), fc.constantFrom('01 0a', ' ff ', '', '\u3000', 'zz'), loose);
const mode = fc.oneof(fc.constantFrom('COM', 'COM_ASCII', 'com', 'COM '), loose);
const dataOf = fc.oneof(fc.record({ com, mode }, { requiredKeys: [] }), loose);
const message = fc.oneof(
  fc.record({ type: fc.oneof(fc.constantFrom('dimmer', 'Dimmer', 'message'), loose), data: dataOf }, { requiredKeys: [] }),
  loose,
);

describe('light messages', () => {
  it('any message, also through JSON text, is a light command with a non-blank text or none; never a throw', () => {
    fc.assert(
      fc.property(message, (m) => {
        for (const candidate of [m, JSON.parse(JSON.stringify(m) ?? 'null')]) {
          const cmd = parseDimmerMessage(candidate);
          if (cmd === null) continue;
          const raw = (candidate as { data: { com: string } }).data.com;
          expect(typeof raw).toBe('string');
          expect(cmd.com).not.toBe('');
          expect(raw.includes(cmd.com)).toBe(true);
          expect(['COM', 'COM_ASCII']).toContain(cmd.mode);
          expect(cmd.data).toBe((candidate as { data: unknown }).data);
        }
      }),
    );
  });
});
