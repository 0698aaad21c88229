// The page in the real window as staff meet it, through a WebDriver session: find what is on
// screen by its text or class, click it (WebDriver's clicks are real input events in the web
// view), type, and read what is shown.
import { Session, sleep, until } from './program';

/** XPath literal of a text (texts of the page may hold either quote). */
function xpathText(text: string): string {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

/** An XPath test for elements carrying a class. */
export const hasClass = (name: string) => `contains(concat(' ', normalize-space(@class), ' '), ' ${name} ')`;

/** A button (or menu item) whose visible text or accessible label is `name`, optionally inside an element of class `within`. */
export function buttonXPath(name: string, within?: string): string {
  const scope = within ? `//*[${hasClass(within)}]` : '';
  const t = xpathText(name);
  return `${scope}//*[(self::button or @role='menuitem') and (normalize-space(.)=${t} or @aria-label=${t})]`;
}

/** Where the page keeps its record of toasts (see `UserPage.recordToasts`). */
const toastRecord = '__qeboToastRecord';

export class UserPage {
  constructor(readonly session: Session) {}

  private elementKey = 'element-6066-11e4-a52f-4a6f1d9ba2';

  private async locate(using: 'css selector' | 'xpath', value: string): Promise<string[]> {
    const found = (await this.session.call('POST', '/elements', { using, value })) as Record<string, string>[];
    // an element reference is an object of one entry: the element key and the element's id
    if (found[0]) this.elementKey = Object.keys(found[0])[0];
    return found.map((e) => Object.values(e)[0]);
  }

  /** An element as a script argument. */
  ref(el: string): Record<string, string> {
    return { [this.elementKey]: el };
  }

  /** Elements matching a CSS selector, or an XPath when it starts with "/" or "(". */
  all(selector: string): Promise<string[]> {
    return this.locate(/^[/(]/.test(selector) ? 'xpath' : 'css selector', selector);
  }

  /** Rendered with a size, and neither hidden nor fully transparent (WebDriver's own test calls tiles hidden). */
  displayed(el: string): Promise<boolean> {
    return this.run<boolean>(
      `const el = arguments[0]; const r = el.getBoundingClientRect();
       return r.width > 0 && r.height > 0 && el.checkVisibility({ opacityProperty: true, visibilityProperty: true });`,
      this.ref(el),
    );
  }

  /** Waits until an element matching `selector` is shown and returns it. */
  async shown(selector: string, ms = 15_000): Promise<string> {
    return until(`${selector} on screen`, async () => {
      for (const el of await this.all(selector)) if (await this.displayed(el)) return el;
      return undefined;
    }, ms);
  }

  /** Waits until nothing matching `selector` is shown. */
  async gone(selector: string, ms = 15_000): Promise<void> {
    await until(`${selector} gone`, async () => {
      for (const el of await this.all(selector)) if (await this.displayed(el).catch(() => false)) return false;
      return true;
    }, ms);
  }

  /**
   * No finite transition or animation is moving or fading the element or one of its ancestors
   * (a side panel's flip, a dialog sliding in). WebKit takes a click's point when the click is
   * asked for and delivers it a frame or more later, so a click on a moving target can land
   * beside it.
   */
  settled(el: string): Promise<boolean> {
    return this.run<boolean>(
      `const el = arguments[0];
       return !document.getAnimations().some((a) => a.playState === 'running' && a.effect
         && a.effect.target instanceof Element && a.effect.target.contains(el)
         && a.effect.getComputedTiming().endTime !== Infinity);`,
      this.ref(el),
    );
  }

  /**
   * Clicks what matches `selector` once it is shown, has stopped moving, and nothing (a closing
   * mask) lies over it.
   */
  async click(selector: string): Promise<void> {
    await this.beforeAction();
    await until(`a click on ${selector}`, async () => {
      const el = await this.shown(selector);
      if (!(await this.settled(el))) return undefined;
      // refused while something lies over it: `until` tries again
      await this.session.call('POST', `/element/${el}/click`, {});
      return true;
    }, 15_000);
  }

  /** Clicks the button (or menu item) named `name`, inside an element of class `within`. */
  clickButton(name: string, within?: string): Promise<void> {
    return this.click(buttonXPath(name, within));
  }

  /**
   * Presses the left button at `from`, moves to `to` and releases it there, in viewport pixels:
   * real input events in the web view (WebDriver actions), as a hand on the mouse makes them.
   */
  async drag(from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
    const moveTo = (p: { x: number; y: number }, duration: number) => ({ type: 'pointerMove', origin: 'viewport', x: p.x, y: p.y, duration });
    await this.beforeAction();
    const steps = [moveTo(from, 0), { type: 'pointerDown', button: 0 }, moveTo(to, 100), { type: 'pointerUp', button: 0 }];
    await this.session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
    await this.session.call('DELETE', '/actions');
  }

  /**
   * A tap at a point of the viewport, in CSS pixels: the left button pressed and released there
   * as real input, whatever lies at that point (also an element that is fading out).
   */
  async tap(at: { x: number; y: number }): Promise<void> {
    await this.beforeAction();
    const steps = [{ type: 'pointerMove', origin: 'viewport', x: Math.round(at.x), y: Math.round(at.y), duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await this.session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
    await this.session.call('DELETE', '/actions');
  }

  /** The centre of an element in viewport CSS pixels. */
  centre(el: string): Promise<{ x: number; y: number }> {
    return this.run<{ x: number; y: number }>(
      `const r = arguments[0].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      this.ref(el),
    );
  }

  async type(selector: string, text: string): Promise<void> {
    await this.beforeAction();
    const el = await this.shown(selector);
    await this.session.call('POST', `/element/${el}/clear`, {});
    await this.session.call('POST', `/element/${el}/value`, { text });
  }

  /** The rendered text (innerText, trimmed) of the first shown element matching `selector`. */
  async text(selector: string): Promise<string> {
    return this.run<string>(`return arguments[0].innerText.trim();`, this.ref(await this.shown(selector)));
  }

  /** Rendered texts (innerText, trimmed) of every element matching `selector`, in document order. */
  texts(selector: string): Promise<string[]> {
    return this.run<string[]>(
      `const sel = arguments[0];
       let nodes;
       if (/^[/(]/.test(sel)) {
         const r = document.evaluate(sel, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
         nodes = Array.from({ length: r.snapshotLength }, (_, i) => r.snapshotItem(i));
       } else {
         nodes = [...document.querySelectorAll(sel)];
       }
       return nodes.map((n) => n.innerText.trim());`,
      selector,
    );
  }

  /** What every action does first: the record of toasts started (`recordToasts`). */
  private beforeAction(): Promise<void> {
    // A document on its way takes no script yet; `toast` then starts its record.
    return this.recordToasts().catch(() => undefined);
  }

  /**
   * Starts the document's record of toasts, once per document: the texts on screen now and of
   * every toast shown from now on, each kept until a `toast` wait takes it. A toast lives 3 s
   * and may come and go between two readings of the screen; the record misses none. Every
   * action (click, drag, tap, typing) starts it first, so its toasts are in the record.
   */
  recordToasts(): Promise<void> {
    return this.run(`if (window.${toastRecord}) return;
      const record = { waiting: [], shown: [], wakers: new Set(), seen: new WeakSet() };
      const scan = () => {
        for (const el of document.querySelectorAll('.el-message .el-message__content')) {
          const text = el.textContent.trim();
          if (record.seen.has(el) || text === '') continue;
          record.seen.add(el);
          record.waiting.push(text);
          record.shown.push(text);
        }
        for (const wake of [...record.wakers]) wake();
      };
      new MutationObserver(scan).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
      window.${toastRecord} = record;
      scan();`);
  }

  /**
   * Waits until the record holds a toast with exactly this text, or one of these texts (shown
   * since the action before, or on screen when the record began), takes it from the record and
   * returns its text: a later wait for the same text needs a toast of its own.
   */
  async toast(text: string | readonly string[], ms = 15_000): Promise<string> {
    const texts = typeof text === 'string' ? [text] : [...text];
    const end = Date.now() + ms;
    let shown: string[] = [];
    let failure: unknown;
    // Within the WebDriver script time-out per call; a document replaced meanwhile starts a new record.
    while (Date.now() < end) {
      try {
        await this.recordToasts();
        const r = await this.run<{ taken: string | null; shown: string[] }>(
          `const [texts, ms] = args;
           const record = window.${toastRecord};
           return new Promise((resolve) => {
             const take = () => {
               const at = record.waiting.findIndex((t) => texts.includes(t));
               if (at < 0) return false;
               const [taken] = record.waiting.splice(at, 1);
               record.wakers.delete(take);
               clearTimeout(timer);
               resolve({ taken, shown: record.shown });
               return true;
             };
             const timer = setTimeout(() => {
               record.wakers.delete(take);
               resolve({ taken: null, shown: record.shown });
             }, ms);
             if (!take()) record.wakers.add(take);
           });`,
          texts,
          Math.max(0, Math.min(end - Date.now(), 20_000)),
        );
        if (r.taken !== null) return r.taken;
        shown = r.shown;
      } catch (e) {
        failure = e;
        await sleep(100); // the document being replaced: a moment for the next one
      }
    }
    const wanted = texts.map((t) => `"${t}"`).join(' or ');
    throw new Error(`timed out waiting for the toast ${wanted}; toasts shown: ${JSON.stringify(shown)}${failure ? `; ${String(failure)}` : ''}`);
  }

  toasts(): Promise<string[]> {
    return this.texts('.el-message .el-message__content');
  }

  /** Runs `body` in the page (see `Session.run`). */
  run<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.run<T>(body, ...args);
  }

  async path(): Promise<string> {
    return new URL(await this.session.url()).pathname;
  }

  /** Resizes the window; the page's width is then the window's inner width. */
  async resize(width: number, height: number): Promise<void> {
    await this.session.call('POST', '/window/rect', { width, height });
    await until(`a ${width} px wide page`, async () => (await this.run<number>('return innerWidth;')) === width, 10_000);
  }
}

/** Signs in through the login form, as staff do. */
export async function signIn(page: UserPage, account: string, password: string): Promise<void> {
  await page.type('input[placeholder="请输入账号"]', account);
  await page.type('input[placeholder="请输入密码"]', password);
  await page.click('button.login-submit');
}
