// The order list and the member centre in the real program's window, clicked and typed into
// through WebDriver as staff would: the screens read the same there as in chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until } from './lib/program';
import { buttonXPath, hasClass, type UserPage } from './lib/page';
import { StaffWindow } from './lib/staffWindow';

const ENTER = '\uE007';

/** The check box of the side panel's order card named `name`. */
const tickOf = (name: string) => `//*[${hasClass('order-card')}][.//span[normalize-space(.)='${name}']]//input[@type='checkbox']`;

describe('order list and member centre in the real window', () => {
  const staff = new StaffWindow();
  let page: UserPage;

  const textsUntil = (selector: string, expected: string[]) =>
    until(`${selector} reading ${expected.join(', ')}`, async () => {
      const got = await page.texts(selector);
      return JSON.stringify(got) === JSON.stringify(expected) ? got : undefined;
    });

  beforeAll(async () => {
    await staff.open();
    page = staff.page;
  });
  afterAll(() => staff.close());

  it('the member centre: search by Enter, the profile, quarters and cards', async () => {
    await page.click('.dock-item[data-key="member"]');
    await until('the member centre', async () => (await page.path()) === '/member');
    expect(await page.text('.member-empty__text')).toBe('请搜索会员');
    await page.type('.member-search-field input', ENTER);
    await page.shown('.member-profile');
    expect(await page.texts('.member-identity__items span')).toEqual(['林晓雨', '138 1234 5678', '男', '生日：--', '积分：132570.74', '成长值：0', 'VIP1']);
    expect(await page.run(`return [...document.querySelectorAll('.member-private')].map((e) => getComputedStyle(e).filter);`)).toEqual(['blur(7px)', 'blur(7px)']);
    await textsUntil('.member-records .member-amount', ['-650.11', '-822.05', '500.00', '500.00', '-0.03', '-0.02']);

    await page.clickButton('上季度');
    await textsUntil('.member-quarter__range', ['2026-01-01至2026-03-31']);
    await page.clickButton('重置');
    await page.clickButton('下季度');
    await textsUntil('.member-quarter__range', ['2026-07-01至2026-09-30']);

    await page.clickButton('充值会员');
    await textsUntil('.member-records .member-amount', ['2000.00']);
  });

  it('the order list from the more menu: tabs, selection and the panel’s ticked amount', async () => {
    await page.click('.dock-item[data-key="setting"]');
    await page.click('.more-operation[data-key="on-account"]');
    await until('the order list', async () => (await page.path()) === '/hang-account');
    await textsUntil('.hang-account-list .el-table__body tr td:first-child', ['收银台', '中式八球 12']);
    expect(await page.texts('.hang-account-list tr.is-selected td:first-child')).toEqual(['收银台']);
    expect(await page.texts('.venue-panel .order-title')).toEqual(['中式八球 12']);

    await page.clickButton('已挂账订单', 'hang-account-list');
    await textsUntil('.hang-account-list .el-table__body tr td:nth-child(8)', ['333.54', '183.50', '483.50', '621.77', '2164.89']);
    await page.click('.hang-account-list .el-table__body tr:nth-child(2) .order-list-open');
    await textsUntil('.hang-account-list tr.is-selected td:first-child', ['中式八球 5']);

    await textsUntil('.venue-panel .order-summary .order-figure', ['0.00', '0.00']);
    await page.click(tickOf('单子2'));
    await textsUntil('.venue-panel .order-summary .order-figure', ['0.00', '176.00']);
    await page.click(tickOf('单子3'));
    await textsUntil('.venue-panel .order-summary .order-figure', ['0.00', '234.00']);
    // the sample table has no order: nothing to settle
    expect(await page.run(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.disabled;`, buttonXPath('结账', 'venue-panel'))).toBe(true);
  });
});
