// What the support log never holds: staff sign in through the real window, bind a member to a
// table with a card number and a password, and write and upload local changes (member phones in
// the upload's body); then no line of the log holds the sign-in password, the login token, the
// card number, the member's password or phone, or the upload's body.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { logLines, until } from './lib/program';
import { buttonXPath } from './lib/page';
import { StaffWindow, TEST_DATA_WINDOWS, windowWithTestData } from './lib/staffWindow';
import { Control } from '../e2e/lib/harness';
import { OPEN_ANSWER_WAIT_MS } from '../../web/localdb/opening';

const SIGN_IN_PASSWORD = 'demo123';
const CARD = '6222020011118888';
const MEMBER_PASSWORD = '864209';
const MEMBER_PHONE = '13912345678';

describe('the support log keeps no secret', () => {
  let staff: StaffWindow | undefined;
  let token = '';
  let uploads: { body: unknown }[] = [];

  beforeAll(async () => {
    staff = await windowWithTestData(async ({ page }) => {
      token = (await page.run<string | null>(`return localStorage.getItem('access_token');`)) ?? '';

      // A member bound to a table: the card number as the member code, then a password.
      await page.click('.table-tile[data-table-id="2"]');
      await page.clickButton('会员绑定');
      await page.type('input[placeholder="请输入会员手机号"]', MEMBER_PHONE);
      await page.clickButton('会员码');
      await page.type('input[placeholder="请输入会员码"]', CARD);
      await page.clickButton('密码');
      await page.type('input[placeholder="请输入消费密码"]', MEMBER_PASSWORD);
      await page.click('.member-list .member-row:not(.member-head)');
      await page.click(buttonXPath('绑定'));
    });
    const control = new Control(staff!.backend!.url);
    await staff!.page.clickButton('写入订单组合示例');
    await staff!.page.toast('已写入会员表和订单表，并刷新组合示例');
    uploads = await until('the upload', async () => {
      const r = (await control.requests('/sync/local-operation')) as { body: unknown }[];
      return r.length >= 2 ? r : undefined;
    });
    // A failure of the page on its way, with the token in reach of a careless message.
    await staff!.page.run(`setTimeout(() => { throw new Error('qebo-secrets-check'); }, 0);`);
    await until('the page error in the log', async () => logLines(staff!.home.logFile).some((l) => l.includes('qebo-secrets-check')));
  }, TEST_DATA_WINDOWS * (90_000 + OPEN_ANSWER_WAIT_MS));

  afterAll(() => staff?.close());

  it('holds the run’s lines and none of its secrets', async () => {
    const lines = logLines(staff!.home.logFile);
    expect(lines.some((l) => l.includes('start: qebo-client'))).toBe(true);
    expect(token.length).toBeGreaterThan(8);
    const bodies = uploads.map((u) => JSON.stringify(u.body));
    const phones = uploads.flatMap((u) => {
      const phone = (u.body as { row?: { phone?: unknown } }).row?.phone;
      return typeof phone === 'string' ? [phone] : [];
    });
    expect(phones.length).toBeGreaterThan(0);
    const secrets = [SIGN_IN_PASSWORD, token, CARD, MEMBER_PASSWORD, MEMBER_PHONE, ...phones, ...bodies];
    for (const secret of secrets) {
      expect(lines.filter((l) => l.includes(secret)), secret.slice(0, 40)).toEqual([]);
    }
  });
});
