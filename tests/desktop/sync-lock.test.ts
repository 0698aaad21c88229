// The upload of local changes in the real program's window. The engine that ships has Web Locks,
// and the page's flush holds the origin's flush lock while a change is on its way, so another
// page of the origin waits for it instead of sending the same change (the chromium page test
// of two tabs shows that wait).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until } from './lib/program';
import type { UserPage } from './lib/page';
import { StaffWindow } from './lib/staffWindow';
import { Control } from '../e2e/lib/harness';
import { FLUSH_LOCK } from '../../web/localdb/syncQueue';
import { OPEN_ANSWER_WAIT_MS, OPEN_UNANSWERED_TEXT } from '../../web/localdb/opening';

const SYNC_PATH = '/sync/local-operation';
const WRITTEN = '测试数据已写入本地库';
const WINDOWS = 3;

describe('uploading local changes in the real window', () => {
  let staff: StaffWindow | undefined;
  let control: Control;
  let page: UserPage;

  /**
   * A signed-in window on "/data" whose local database has taken the test data. WebKit, on fresh
   * website data and a busy machine, now and then leaves the first opening of the database
   * unanswered for good, and later openings queue behind it; the page then gives up after its
   * bound and says so in a toast. Such a window is of no use: a new one, on website data of its
   * own, opens the database again.
   */
  async function windowWithTestData(): Promise<void> {
    for (let attempt = 1; ; attempt++) {
      staff = new StaffWindow();
      await staff.open();
      page = staff.page;
      await page.click('.dock-item[data-key="data"]');
      await until('the local-database screen', async () => (await page.path()) === '/data');
      await page.clickButton('写入测试数据');
      // the page's bound, and time for its toast to come
      const shown = await page.toast([WRITTEN, OPEN_UNANSWERED_TEXT], OPEN_ANSWER_WAIT_MS + 15_000);
      if (shown === WRITTEN) break;
      await staff.close();
      staff = undefined;
      if (attempt === WINDOWS) throw new Error(`the local database opened in none of ${WINDOWS} windows`);
      console.warn(`window ${attempt}: the engine left the local database's opening unanswered; a new window`);
    }
    control = new Control(staff!.backend!.url);
  }

  beforeAll(windowWithTestData, WINDOWS * (60_000 + OPEN_ANSWER_WAIT_MS + 15_000));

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
