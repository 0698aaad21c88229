// The real window as staff meet it after signing in: the stand-in back end's demo venue on a
// port the kernel gives it (the page's scripts name that port: `pageBackendArgs`), the test
// executable under WebKitWebDriver with website data of its own, signed in through the login
// form onto the floor. `close` ends whatever `open` got to start, also after a failed start.
import { Driver, makeHome, pageBackendArgs, Session, until } from './program';
import { signIn, UserPage } from './page';
import { OPEN_ANSWER_WAIT_MS, OPEN_UNANSWERED_TEXT } from '../../../web/localdb/opening';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../../backend/server.mjs';

export class StaffWindow {
  /** Website data and support log of its own (`home.logFile`). */
  readonly home = makeHome();
  private driver?: Driver;
  backend?: { url: string; close(): Promise<void> };
  session!: Session;
  page!: UserPage;
  /** The page's own origin, as the window loaded it. */
  origin = '';

  async open(): Promise<void> {
    const backend: { url: string; close(): Promise<void> } = await startBackend({ port: 0, demo: true });
    this.backend = backend;
    this.driver = await Driver.start(this.home.env);
    this.session = await this.driver.session(pageBackendArgs(backend.url));
    this.page = new UserPage(this.session);
    await until('the login screen', async () => (await this.page.path()) === '/login');
    this.origin = new URL(await this.session.url()).origin;
    await signIn(this.page, 'demo', 'demo123');
    await until('the table floor', async () => (await this.page.path()) === '/overview');
  }

  async close(): Promise<void> {
    await this.session?.closeWindow();
    await this.session?.end();
    this.driver?.stop();
    await this.backend?.close();
    this.home.dispose();
  }
}

/** How many windows `windowWithTestData` tries at the most. */
export const TEST_DATA_WINDOWS = 3;
const TEST_DATA_WRITTEN = '测试数据已写入本地库';

/**
 * A signed-in window on "/data" whose local database has taken the test data, after `first`
 * (staff's steps on the floor before it) has run in it. WebKit, on fresh website data and a busy
 * machine, now and then leaves the first opening of the database unanswered for good, and later
 * openings queue behind it; the page then gives up after its bound and says so in a toast. Such
 * a window is of no use: a new one, on website data of its own, opens the database again, up to
 * `TEST_DATA_WINDOWS` windows. A window that fails on its way is closed before the error goes on.
 */
export async function windowWithTestData(first: (staff: StaffWindow) => Promise<void> = async () => {}): Promise<StaffWindow> {
  for (let attempt = 1; ; attempt++) {
    const staff = new StaffWindow();
    let shown: string;
    try {
      await staff.open();
      await first(staff);
      const page = staff.page;
      await page.click('.dock-item[data-key="data"]');
      await until('the local-database screen', async () => (await page.path()) === '/data');
      await page.clickButton('写入测试数据');
      // the page's bound, and time for its toast to come
      shown = await page.toast([TEST_DATA_WRITTEN, OPEN_UNANSWERED_TEXT], OPEN_ANSWER_WAIT_MS + 15_000);
    } catch (error) {
      await staff.close();
      throw error;
    }
    if (shown === TEST_DATA_WRITTEN) return staff;
    await staff.close();
    if (attempt === TEST_DATA_WINDOWS) throw new Error(`the local database opened in none of ${TEST_DATA_WINDOWS} windows`);
    console.warn(`window ${attempt}: the engine left the local database's opening unanswered; a new window`);
  }
}
