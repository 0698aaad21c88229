// Setup of the unit tests: every fast-check property draws from one fixed seed, so a commit gets
// the same verdict on every run and a rare input that fails once fails again. By hand:
//   QEBO_PROPERTY_SEED=random npx vitest run     each property on a fresh seed of its own
//   QEBO_PROPERTY_SEED=<integer> npx vitest run  a seed of choice (a failure names its seed)
import fc from 'fast-check';

export const fixedPropertySeed = 20_261_217;

/** The seed the properties run on, or undefined for fast-check's own fresh seed per property. */
export function propertySeed(setting: string | undefined): number | undefined {
  if (setting === undefined || setting === '') return fixedPropertySeed;
  if (setting === 'random') return undefined;
  if (!/^-?\d+$/.test(setting)) throw new Error(`QEBO_PROPERTY_SEED must be "random" or an integer, not "${setting}"`);
  return Number(setting) | 0;
}

const seed = propertySeed(process.env.QEBO_PROPERTY_SEED);
if (seed !== undefined) fc.configureGlobal({ ...fc.readConfigureGlobal(), seed });
