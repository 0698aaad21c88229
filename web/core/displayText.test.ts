import { describe, expect, it } from 'vitest';
import { boundText, characterCount, cutText, leadingCharacters, MIB, quotedName, shortName, sizeTexts } from './displayText';

/** No half of a pair stands alone in the text. */
const wellFormed = (text: string) => !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);

describe('names cut for messages', () => {
  it.each([
    { case: 'a short name', name: 'members', short: 'members', quoted: '“members”' },
    { case: '40 characters outside the BMP', name: '𠀀'.repeat(40), short: '𠀀'.repeat(40), quoted: `“${'𠀀'.repeat(32)}…”（名称共 40 个字符）` },
    { case: '41 characters', name: 'n'.repeat(41), short: `${'n'.repeat(40)}…`, quoted: `“${'n'.repeat(32)}…”（名称共 41 个字符）` },
    { case: 'a name of 100,000 characters', name: '会'.repeat(100_000), short: `${'会'.repeat(40)}…`, quoted: `“${'会'.repeat(32)}…”（名称共 100,000 个字符）` },
    { case: 'a lone surrogate, kept as the name holds it', name: 'a\ud800b', short: 'a\ud800b', quoted: '“a\ud800b”' },
  ])('cuts $case by characters, never between the halves of a pair', ({ name, short, quoted }) => {
    expect(shortName(name)).toBe(short);
    // 40 characters are shown whole in quotes, longer names by their first 32 and their length.
    expect(quotedName(name)).toBe(characterCount(name) <= 40 ? `“${name}”` : quoted);
    if (wellFormed(name)) {
      expect(wellFormed(shortName(name))).toBe(true);
      expect(wellFormed(quotedName(name))).toBe(true);
    }
  });

  it('counts and takes characters, a pair once', () => {
    expect(characterCount('😀a😀')).toBe(3);
    expect(leadingCharacters('😀a😀', 2)).toBe('😀a');
    expect(leadingCharacters('ab', 5)).toBe('ab');
    expect(cutText('😀'.repeat(50), 50)).toEqual({ shown: '😀'.repeat(50), cut: false, count: 50 });
    expect(cutText('😀'.repeat(51), 50)).toEqual({ shown: '😀'.repeat(50), cut: true, count: 51 });
  });
});

describe('sizes and bounds', () => {
  it.each([
    { bytes: 128 * MIB, text: '128 MB' },
    { bytes: 513 * MIB, text: '513 MB' },
    { bytes: 1.5 * MIB, text: '1.5 MB' },
    { bytes: MIB + 1, text: '1,048,577 字节' },
    { bytes: 10, text: '10 字节' },
  ])('writes a bound of $bytes bytes as "$text"', ({ bytes, text }) => {
    expect(boundText(bytes)).toBe(text);
  });

  it('tells a size just over a limit from the limit', () => {
    expect(sizeTexts(64 * MIB + 4096, 64 * MIB)).toEqual({ size: '64.003 MB', limit: '64 MB' });
    expect(sizeTexts(64 * MIB + 1, 64 * MIB)).toEqual({ size: '67,108,865 字节', limit: '67,108,864 字节' });
  });
});
