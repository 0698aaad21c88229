// @vitest-environment node
// Random evenings of one floor against a venue's back end: changes with and without their
// pushes, outages of the socket and of the back end, failed, lost, slow and reordered reads,
// clock corrections, tabs and selections. After each evening the link heals and the floor must
// show what the back end holds (evening.ts). A failure prints the shrunk steps; replay one with
// QEBO_PROPERTY_SEED=<seed> QEBO_MODEL_PATH=<path> QEBO_MODEL_REPLAY=<replayPath> npx vitest run web/floor/model/floor.model.test.ts
process.env.TZ = 'Asia/Shanghai';

import { describe } from 'vitest';
import * as evening from './evening';

export const floorCommands = evening.commandMix({ change: 2, socket: 1, readFault: 2, down: 1, clock: 1, tab: 1, select: 1, time: 2 });

/** Evenings in the unit run, on its fixed seed (about half a minute on two cores). */
const UNIT_RUNS = 1_600;

describe('the floor over random evenings', () => {
  evening.eveningsTest('shows what the back end holds once the link is healthy, and its own reads never pile up', floorCommands, UNIT_RUNS, (world) => world);
});
