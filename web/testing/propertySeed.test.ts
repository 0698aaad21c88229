import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { fixedPropertySeed, propertySeed } from './propertySeed';

describe('the seed of the property tests', () => {
  it.each([
    [undefined, fixedPropertySeed],
    ['', fixedPropertySeed],
    ['random', undefined],
    ['42', 42],
    ['-7', -7],
    ['4294967297', 1], // fast-check's seeds are 32-bit integers
  ])('QEBO_PROPERTY_SEED=%j runs on %j', (setting, seed) => {
    expect(propertySeed(setting)).toBe(seed);
  });

  it.each(['0x10', '1.5', 'seed', ' 3'])('refuses QEBO_PROPERTY_SEED=%j', (setting) => {
    expect(() => propertySeed(setting)).toThrow('QEBO_PROPERTY_SEED must be "random" or an integer');
  });

  it('is set for every property of this run', () => {
    expect(fc.readConfigureGlobal().seed).toBe(propertySeed(process.env.QEBO_PROPERTY_SEED));
  });
});
