// A desktop window, not a browser: a right click in the real window (X events from xdotool) shows
// no menu outside text fields, and in a text field a menu of its editing entries only: cut,
// copy, paste and select all, in that order, nothing after them. The menu's entries are told
// apart by what choosing them with the keyboard does to the field.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Driver, geometry, makeHome, Session, sleep, TITLE, until, windowsOf, x } from './lib/program';

const FIELD = 'input[type="text"], input:not([type])';
const TEXT = 'qebo-context-menu-text-'.repeat(3);

describe('the right click in the window', () => {
  const home = makeHome();
  let driver: Driver;
  let session: Session;
  let wid = '';
  let pid = 0;
  let origin = { x: 0, y: 0 };

  beforeAll(async () => {
    driver = await Driver.start(home.env);
    session = await driver.session();
    await until('the login form', async () =>
      session.run<boolean>(`return document.readyState === 'complete' && !!document.querySelector('${FIELD}');`),
    );
    wid = await until('the window', async () =>
      (await x('xdotool', 'search', '--onlyvisible', '--name', `^${TITLE}$`)).split('\n').filter(Boolean)[0],
    );
    pid = Number(/= (\d+)/.exec(await x('xprop', '-id', wid, '_NET_WM_PID'))![1]);
    const info = await x('xwininfo', '-id', wid);
    origin = {
      x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)![1]),
      y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)![1]),
    };
  });
  afterAll(async () => {
    await session?.closeWindow();
    await session?.end();
    driver?.stop();
    home.dispose();
  });

  /**
   * Visible windows of the program besides its own that can show something: a menu is one (GTK
   * keeps a tiny helper window off the screen beside it).
   */
  const popups = async () => {
    const shown: string[] = [];
    for (const w of await windowsOf(pid)) {
      if (w === wid) continue;
      try {
        const g = await geometry(w);
        if (g.width >= 20 && g.height >= 20 && g.x >= 0 && g.y >= 0) shown.push(w);
      } catch {
        /* gone meanwhile */
      }
    }
    return shown;
  };

  async function rightClick(at: { x: number; y: number }) {
    await x('xdotool', 'mousemove', '--sync', String(origin.x + Math.round(at.x)), String(origin.y + Math.round(at.y)));
    await x('xdotool', 'click', '3');
  }

  /** Fills the field with TEXT, all of it selected, and gives a point inside its text. */
  const selectedField = (value: string) =>
    session.run<{ x: number; y: number }>(
      `const input = document.querySelector(args[0]);
       input.focus();
       input.value = args[1];
       input.dispatchEvent(new Event('input', { bubbles: true }));
       input.select();
       const r = input.getBoundingClientRect();
       return { x: r.left + Math.min(40, r.width / 3), y: r.top + r.height / 2 };`,
      FIELD,
      value,
    );
  const fieldValue = () => session.run<string>(`return document.querySelector(args[0]).value;`, FIELD);

  /** Right click inside the field, then the keys given, once its menu is up. */
  async function chooseInMenu(at: { x: number; y: number }, keys: string[]) {
    await rightClick(at);
    await until('the field’s menu', async () => (await popups()).length === 1, 10_000);
    await x('xdotool', 'key', '--delay', '50', ...keys);
    await until('the menu closed', async () => (await popups()).length === 0, 10_000);
  }

  it('shows no menu outside a text field', async () => {
    const at = await session.run<{ x: number; y: number; editable: boolean }>(
      `const el = document.elementFromPoint(8, 8);
       return { x: 8, y: 8, editable: !!el && (el.isContentEditable || el.matches('input, textarea')) };`,
    );
    expect(at.editable).toBe(false);
    await rightClick(at);
    // Time for a menu to come if one would (the field's own menu below shows how soon it does).
    let seen = 0;
    const end = Date.now() + 2000;
    while (Date.now() < end) {
      seen = Math.max(seen, (await popups()).length);
      await sleep(100);
    }
    expect(seen, 'a menu showed outside a text field').toBe(0);
  });

  it('offers only cut, copy, paste and select all in a text field', async () => {
    const at = await selectedField(TEXT);
    // The first entry with a selection: cut.
    await chooseInMenu(at, ['Down', 'Return']);
    expect(await fieldValue()).toBe('');
    // Empty field: cut and copy are off, the first entry on is paste.
    await chooseInMenu(at, ['Down', 'Return']);
    expect(await fieldValue()).toBe(TEXT);
    // Four entries on with a selection: the fifth step wraps round to cut again. A menu with
    // any further entry (delete, input methods, unicode) lands elsewhere.
    await selectedField(TEXT);
    await chooseInMenu(at, ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    expect(await fieldValue()).toBe('');
  });
});
