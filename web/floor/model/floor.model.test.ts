// @vitest-environment node
// Random evenings of one floor against a venue's back end: changes with and without their
// pushes, outages of the socket and of the back end, failed, lost, slow and reordered reads,
// clock corrections, tabs and selections. After each evening the link heals and the floor must
// show what the back end holds (evening.ts). A failure prints the shrunk steps; replay one with
// QEBO_PROPERTY_SEED=<seed> QEBO_MODEL_PATH=<path> npx vitest run web/floor/model/floor.model.test.ts
process.env.TZ = 'Asia/Shanghai';

import fc from 'fast-check';
import { describe, it } from 'vitest';
import {
  backEndChangeArb,
  backEndDownArb,
  checkEvening,
  clockArb,
  eveningCommands,
  initialVenueArb,
  modelParameters,
  modelTimeout,
  openingArb,
  readFaultArb,
  selectArb,
  socketArb,
  startEvening,
  tabArb,
  timeArb,
} from './evening';

export const floorCommands = [
  backEndChangeArb,
  backEndChangeArb,
  socketArb,
  readFaultArb,
  readFaultArb,
  backEndDownArb,
  clockArb,
  tabArb,
  selectArb,
  timeArb,
  timeArb,
];

/** Evenings in the unit run, on its fixed seed (about half a minute on two cores). */
const UNIT_RUNS = 1_600;

describe('the floor over random evenings', () => {
  it('shows what the back end holds once the link is healthy, and its own reads never pile up', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.scheduler(),
        initialVenueArb,
        openingArb,
        eveningCommands(floorCommands),
        async (s, tables, opening, commands) => {
        const world = await startEvening(s, tables, opening);
        await fc.asyncModelRun(() => ({ model: world, real: world }), commands);
        await checkEvening(world);
        },
      ),
      modelParameters(UNIT_RUNS),
    );
  }, modelTimeout(UNIT_RUNS));
});
