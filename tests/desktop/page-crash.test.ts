// A web process that dies under the real window: the program loads its page again on the screen
// that was shown. The WebDriver session ends with the process it drove, so the screen that
// comes back is told by what it asks of the stand-in back end.
import { readdirSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Driver, makeHome, pageBackendArgs, Session, until } from './lib/program';
import { buttonXPath, signIn, UserPage } from './lib/page';
import { Control } from '../e2e/lib/harness';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';


/** Processes below this test run (WebKitWebDriver, the program, its web process) whose name starts with `prefix`. */
function ours(prefix: string): number[] {
  const parent = new Map<number, number>();
  const name = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  const below = (pid: number) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  // the kernel keeps the first 15 characters of a process name
  return [...name].filter(([pid, n]) => n === prefix.slice(0, 15) && below(pid)).map(([pid]) => pid);
}

describe("when the page's web process dies", () => {
  const home = makeHome();
  let backend: { url: string; close(): Promise<void> };
  let control: Control;
  let driver: Driver;
  let session: Session;

  beforeAll(async () => {
    backend = await startBackend({ port: 0, demo: true });
    control = new Control(backend.url);
    driver = await Driver.start(home.env);
    session = await driver.session(pageBackendArgs(backend.url));
  });

  afterAll(async () => {
    await session?.closeWindow();
    await session?.end();
    // the session ended with its web process, so the program is asked to close here
    for (const pid of ours('qebo-client-test')) process.kill(pid, 'SIGTERM');
    await until('the program to end', async () => ours('qebo-client-test').length === 0, 10_000).catch(() => undefined);
    driver?.stop();
    await backend?.close();
    home.dispose();
  });

  it('the window loads the page again on the screen it showed, not the start screen', async () => {
    const page = new UserPage(session);
    await until('the login screen', async () => (await page.path()) === '/login');
    await signIn(page, 'demo', 'demo123');
    await until('the table floor', async () => (await page.path()) === '/overview');
    await page.click(buttonXPath('助教', 'dock-menu'));
    await until('the coach screen', async () => (await page.path()) === '/assistant');
    const count = async (path: string) => (await control.requests(path)).length;
    await until('the coach list', async () => (await count('/coach/list')) > 0);
    const coachLists = await count('/coach/list');
    const floorLoads = await count('/table/type/list');

    const [web] = ours('WebKitWebProcess');
    expect(web).toBeGreaterThan(0);
    process.kill(web, 'SIGKILL');
    await until('a new web process', async () => ours('WebKitWebProcess').some((pid) => pid !== web));
    // The coach screen asks for its list again; the floor (the start screen) never loads.
    await until('the coach screen again', async () => (await count('/coach/list')) > coachLists);
    expect(await count('/table/type/list')).toBe(floorLoads);
    expect(ours('qebo-client-test')).toHaveLength(1);
  });
});
