// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error plain ESM module without types
import { startBackend } from './server.mjs';
// @ts-expect-error plain ESM module without types
import { formatDateTime } from './routes/tables.mjs';

let backend: { url: string; api: { state: Record<string, any> }; close(): Promise<void> };
const NOW = new Date(2026, 0, 5, 9, 0, 0).getTime();

beforeAll(async () => {
  backend = await startBackend({ port: 0, demo: true });
});
afterAll(async () => backend.close());

const control = (path: string, body?: unknown) =>
  fetch(`${backend.url}/__control${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());
const tables = async (type: string) => {
  const res = await fetch(`${backend.url}/api/table/list?type_code=${type}`, { headers: { token: 'tok' } });
  return (await res.json()).data as { id: number; billings: { start_time: string; duration: number }[] }[];
};

describe('the demo floor on a frozen clock', () => {
  it('is built at the reset\'s frozen moment, and its billings answer the minutes they started with', async () => {
    await control('/reset', { state: { tablesNow: NOW } });
    await control('/state', { sessions: { tok: { account: 'demo', stadiumId: '101' } } });
    expect(backend.api.state.tablesNow).toBe(NOW);
    const zs = await tables('zs');
    // table 1 runs for 75 minutes and a few seconds of its own (its id spreads the demo's starts)
    const first = zs.find((t) => t.id === 1)!.billings[0];
    expect(first.start_time).toBe(formatDateTime(NOW - 75 * 60_000 - 7_919));
    expect(first.duration).toBe(75 * 60 + 8);
    // the table that rolls over soonest after a reset on the real clock: 55 minutes 47.5 s in
    expect(zs.find((t) => t.id === 6)!.billings[0].duration).toBe(55 * 60 + 48);
  });

  it('a reset without a frozen moment runs on the real clock again', async () => {
    await control('/reset', { state: { tablesNow: NOW } });
    await control('/reset');
    expect(backend.api.state.tablesNow).toBeUndefined();
  });
});
