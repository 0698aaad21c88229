// The upload of local changes in the real program's window. The engine that ships has Web Locks,
// and the page's flush holds the origin's flush lock while a change is on its way, so another
// page of the origin waits for it instead of sending the same change (the chromium page test
// of two tabs shows that wait).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until } from './lib/program';
import type { UserPage } from './lib/page';
import { StaffWindow, TEST_DATA_WINDOWS, windowWithTestData } from './lib/staffWindow';
import { Control } from '../e2e/lib/harness';
import { FLUSH_LOCK } from '../../web/localdb/syncQueue';
import { OPEN_ANSWER_WAIT_MS } from '../../web/localdb/opening';

const SYNC_PATH = '/sync/local-operation';

describe('uploading local changes in the real window', () => {
  let staff: StaffWindow | undefined;
  let control: Control;
  let page: UserPage;

  beforeAll(async () => {
    staff = await windowWithTestData();
    page = staff.page;
    control = new Control(staff.backend!.url);
  }, TEST_DATA_WINDOWS * (60_000 + OPEN_ANSWER_WAIT_MS + 15_000));

  afterAll(() => staff?.close());

  /** Names of the origin's locks held and waiting, as the page sees them. */
  const locks = () =>
    page.run<{ held: string[]; waiting: string[] }>(
      `const state = await navigator.locks.query();
       return { held: state.held.map((l) => l.name), waiting: state.pending.map((l) => l.name) };`,
    );

  it('holds the flush lock while a change is on its way, and sends each change once', async () => {
    expect(await page.run('return typeof navigator.locks?.request;')).toBe('function');
    await control.setState({ syncHeld: true });
    await page.clickButton('写入订单组合示例');
    await page.toast('已写入会员表和订单表，并刷新组合示例');
    await until('the first upload on its way', async () => (await control.requests(SYNC_PATH)).length === 1);
    expect(await locks()).toEqual({ held: [FLUSH_LOCK], waiting: [] });

    await control.setState({ syncHeld: false });
    const accepted = await until('both changes accepted', async () => {
      const ops = (await control.state()).syncOperations as { id: string; tableName: string; action: string }[];
      return ops.length === 2 ? ops : undefined;
    });
    expect(accepted.map((op) => [op.tableName, op.action])).toEqual([
      ['demo_members', 'create'],
      ['demo_orders', 'create'],
    ]);
    expect((await control.requests(SYNC_PATH)).map((r) => r.body.id)).toEqual(accepted.map((op) => op.id));
    await until('the lock let go', async () => (await locks()).held.length === 0);
  });
});
