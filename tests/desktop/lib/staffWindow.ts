// The real window as staff meet it after signing in: the stand-in back end's demo venue on a
// port the kernel gives it (the page's scripts name that port: `pageBackendArgs`), the test
// executable under WebKitWebDriver with website data of its own, signed in through the login
// form onto the floor. `close` ends whatever `open` got to start, also after a failed start.
import { Driver, makeHome, pageBackendArgs, Session, until } from './program';
import { signIn, UserPage } from './page';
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
