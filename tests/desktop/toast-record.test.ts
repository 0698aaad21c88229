// The toast record of lib/page.ts in the real window's engine: toasts are caught however short
// their time on screen, and each wait takes one of them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Driver, makeHome, until } from './lib/program';
import { UserPage } from './lib/page';

describe('the record of toasts that the desktop tests wait on', () => {
  const home = makeHome();
  let driver: Driver;
  let page: UserPage;

  beforeAll(async () => {
    driver = await Driver.start(home.env);
    page = new UserPage(await driver.session());
    await until('the page', async () => page.run<boolean>(`return document.readyState === 'complete';`));
  });
  afterAll(async () => {
    await page?.session.closeWindow();
    await page?.session.end();
    driver?.stop();
    home.dispose();
  });

  /** Shows a toast as Element Plus draws one, for one frame only, and resolves once it is gone. */
  const flash = (text: string) =>
    page.run(
      `const box = document.createElement('div');
       box.className = 'el-message';
       const p = document.createElement('p');
       p.className = 'el-message__content';
       p.textContent = args[0];
       box.append(p);
       document.body.append(box);
       await new Promise((r) => requestAnimationFrame(r));
       box.remove();`,
      text,
    );

  it('holds a toast that was on screen for one frame, and each wait takes one toast', async () => {
    await page.recordToasts();
    await flash('已写入');
    await flash('已写入');
    await flash('其他');
    expect(await page.run(`return document.querySelectorAll('.el-message').length;`)).toBe(0);
    await page.toast('已写入');
    await page.toast('已写入');
    expect(await page.run(`return window.__qeboToastRecord.waiting;`)).toEqual(['其他']);
    await expect(page.toast('已写入', 300)).rejects.toThrow('toasts shown: ["已写入","已写入","其他"]');
  });

  it('starts again in a new document, with the toasts then on screen', async () => {
    await page.session.navigate(new URL('/index.html', await page.session.url()).href);
    await until('the new document', async () => page.run<boolean>(`return document.readyState === 'complete' && !window.__qeboToastRecord;`));
    await page.run(
      `const box = document.createElement('div');
       box.className = 'el-message';
       box.innerHTML = '<p class="el-message__content">  还在  </p>';
       document.body.append(box);`,
    );
    await page.toast('还在');
  });
});
