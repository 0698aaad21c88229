// What staff read when the back end fails, in chromium against the stand-in: the back end's own
// text where its answer has one, else a Chinese text of the failure's kind; never the HTTP
// library's English, and one toast for one tap.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { worldOfFile } from './lib/harness';
import { openDemoFloor, openSignedIn } from './lib/demoScreens';
import { toastTexts, waitForToast } from './lib/page';
import { motionEnded } from './lib/motion';
// @ts-expect-error plain ESM module without types
import { demoFloor } from '../backend/routes/tables.mjs';

const world = worldOfFile();

async function floor(): Promise<Page> {
  const page = await openDemoFloor(world, '/overview');
  await page.locator('.table-tile[data-table-id="3"]').waitFor();
  return page;
}

const ENGLISH = /Network Error|Request failed|timeout of|status code/;

describe('a failed table opening', { timeout: 60_000 }, () => {
  it.each([
    { name: 'a lost connection', script: { drop: true }, text: '无法连接服务器，请检查网络' },
    { name: 'a 500 with the back end\'s msg', script: { status: 500, body: { code: 500, msg: '服务器繁忙', data: null } }, text: '服务器繁忙' },
    { name: 'a 502 page of a proxy', script: { status: 502, body: '<html>Bad Gateway</html>' }, text: '服务器错误（502）' },
    { name: 'a 404 with message', script: { status: 404, body: { message: '桌台不存在' } }, text: '桌台不存在' },
  ])('after $name says "$text", once', async ({ script, text }) => {
    const page = await floor();
    await world.control.script({ method: 'POST', path: '/table/open', times: 0, ...script });
    await page.locator('.table-tile[data-table-id="3"]').click();
    await page.locator('.venue-panel').getByRole('button', { name: '直接开台', exact: true }).click();
    await waitForToast(page, text);
    await page.evaluate(motionEnded);
    const shown = await toastTexts(page);
    expect(shown.filter((t) => t === text)).toHaveLength(1);
    expect(shown.join('\n')).not.toMatch(ENGLISH);
    await page.context().close();
  });
});

describe('a floor that cannot load', { timeout: 60_000 }, () => {
  it('says the back end\'s own text after its resends', async () => {
    const page = await openSignedIn(world, null, { width: 1440, height: 860 });
    await world.control.setState(demoFloor());
    await world.control.script({ method: 'GET', path: '/table/list', times: 0, status: 500, body: { code: 500, msg: '服务器繁忙', data: null } });
    await page.goto(world.pageUrl + '/overview');
    await waitForToast(page, '服务器繁忙', 20_000);
    expect((await toastTexts(page)).join('\n')).not.toMatch(ENGLISH);
    await page.context().close();
  });
});
