// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain ESM module without types
import { startBackend } from './server.mjs';
// @ts-expect-error plain ESM module without types
import { demoCoaches } from './routes/coaches.mjs';
import { coachCardsOf, coachTabs } from '../../web/orders/coaches';

let backend: { url: string; api: { state: Record<string, any> }; close(): Promise<void> };

beforeAll(async () => {
  backend = await startBackend({ port: 0 });
});
afterAll(async () => backend.close());
beforeEach(async () => {
  await fetch(`${backend.url}/__control/reset`, { method: 'POST' });
  Object.assign(backend.api.state, { sessions: { tok: { account: 'demo', stadiumId: '101' } }, coaches: demoCoaches() });
});

async function list(query: string, token = 'tok') {
  const res = await fetch(`${backend.url}/api/coach/list?${query}`, { headers: { token } });
  return res.json();
}

describe('stand-in coach list', () => {
  it("answers a venue's rows and the rows of no venue, as stored", async () => {
    backend.api.state.coaches.push({ id: 9, name: '通用', number: 'G9' });
    const body = await list('stadium_id=101');
    expect(body.code).toBe(1);
    const ids = body.data.map((r: { id: number }) => r.id);
    expect(ids).not.toContain(2001);
    expect(ids.at(-1)).toBe(9);
    expect(body.data[0].coach.name).toBe('林晓');
    expect((await list('stadium_id=102')).data.map((r: { id: number }) => r.id)).toEqual([2001, 9]);
    expect((await list('stadium_id=')).data.map((r: { id: number }) => r.id)).toEqual([9]);
  });

  it('the demo venue has coaches in every status, one card per id', async () => {
    const cards = coachCardsOf((await list('stadium_id=101')).data);
    expect(coachTabs(cards).map((t) => `${t.name}(${t.count})`)).toEqual(['全部(8)', '空闲(3)', '忙碌(3)', '不在店(2)']);
    expect(cards.filter((c) => c.id === '1001').map((c) => c.name)).toEqual(['林晓']);
  });

  it('answers {list, total} when asked to, and an expiry without a login', async () => {
    backend.api.state.coachListForm = 'list';
    const body = await list('stadium_id=102');
    expect(body.data).toEqual({ list: [expect.objectContaining({ id: 2001 })], total: 1 });
    expect((await list('stadium_id=101', 'nobody')).code).toBe(401);
  });
});
