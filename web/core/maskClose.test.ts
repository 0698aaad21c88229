import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createApp, defineComponent, nextTick, ref, type App, type Ref } from 'vue';
import { useEscapeClose, useMaskClose } from './maskClose';

// A mask holding a dialog, the listeners bound as a component binds them.
let mask: HTMLElement;
let inside: HTMLElement;
let closed: number;
beforeEach(() => {
  document.body.innerHTML = '<div class="mask"><section class="dialog"><h2>标题</h2></section></div>';
  mask = document.querySelector('.mask')!;
  inside = document.querySelector('h2')!;
  closed = 0;
  const listeners = useMaskClose(() => closed++);
  for (const [type, fn] of Object.entries(listeners)) mask.addEventListener(type, fn as EventListener);
});

/** The events a mouse press and release make: the click goes to the two targets' nearest common ancestor. */
function gesture(down: HTMLElement, up: HTMLElement) {
  down.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  up.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
  const clicked = down === up || down.contains(up) ? down : up.contains(down) ? up : mask;
  clicked.dispatchEvent(new MouseEvent('click', { bubbles: true }));
}

describe('closing a dialog from its mask', () => {
  it.each([
    { what: 'press and release on the mask', down: 'mask', up: 'mask', closes: 1 },
    { what: 'press inside, release on the mask', down: 'inside', up: 'mask', closes: 0 },
    { what: 'press on the mask, release inside', down: 'mask', up: 'inside', closes: 0 },
    { what: 'press and release inside', down: 'inside', up: 'inside', closes: 0 },
  ])('$what: closes $closes time(s)', ({ down, up, closes }) => {
    const at = (name: string) => (name === 'mask' ? mask : inside);
    gesture(at(down), at(up));
    expect(closed).toBe(closes);
  });

  it('a gesture that strayed does not spoil the next one made on the mask alone', () => {
    gesture(inside, mask);
    gesture(mask, inside);
    expect(closed).toBe(0);
    gesture(mask, mask);
    expect(closed).toBe(1);
  });

  it('a click on the mask with no press before it (a script, assistive technology) closes', () => {
    gesture(inside, mask);
    expect(closed).toBe(0);
    mask.click();
    expect(closed).toBe(1);
  });
});

describe('closing the page\'s own dialogs with Escape', () => {
  // Two dialogs as components: each follows its own open flag and counts its closes.
  const dialogs: Array<{ open: Ref<boolean>; closes: number; app: App }> = [];
  const dialog = (startOpen: boolean) => {
    const entry = { open: ref(startOpen), closes: 0, app: null as unknown as App };
    entry.app = createApp(
      defineComponent({
        setup() {
          useEscapeClose(
            () => entry.open.value,
            () => {
              entry.closes++;
              entry.open.value = false;
            },
          );
          return () => null;
        },
      }),
    );
    entry.app.mount(document.createElement('div'));
    dialogs.push(entry);
    return entry;
  };
  const press = (key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(event);
    return event;
  };
  afterEach(() => {
    for (const d of dialogs.splice(0)) d.app.unmount();
  });

  it('closes the dialog opened last, one per press, and nothing once all are closed', async () => {
    const under = dialog(true);
    const over = dialog(false);
    over.open.value = true;
    await nextTick();
    expect(press('Escape').defaultPrevented).toBe(true);
    expect([under.closes, over.closes]).toEqual([0, 1]);
    await nextTick();
    press('Escape');
    expect([under.closes, over.closes]).toEqual([1, 1]);
    await nextTick();
    expect(press('Escape').defaultPrevented).toBe(false);
    expect([under.closes, over.closes]).toEqual([1, 1]);
  });

  it.each([
    { name: 'another key', key: 'Enter', init: {} },
    { name: 'an Escape an input method is using', key: 'Escape', init: { isComposing: true } },
  ])('leaves the dialog open for $name', async ({ key, init }) => {
    const d = dialog(true);
    press(key, init);
    expect(d.closes).toBe(0);
  });

  it('leaves it open for an Escape a control inside has already used (a list that closed)', () => {
    const d = dialog(true);
    const used = (e: Event) => e.preventDefault();
    document.body.addEventListener('keydown', used, { capture: true });
    try {
      press('Escape');
    } finally {
      document.body.removeEventListener('keydown', used, { capture: true });
    }
    expect(d.closes).toBe(0);
  });

  it('leaves it open for an Escape meant for a box of the component library over it', () => {
    const d = dialog(true);
    const overlay = document.createElement('div');
    overlay.className = 'el-overlay';
    overlay.innerHTML = '<div class="el-message-box"><button>取消</button></div>';
    document.body.append(overlay);
    try {
      overlay.querySelector('button')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    } finally {
      overlay.remove();
    }
    expect(d.closes).toBe(0);
    press('Escape');
    expect(d.closes).toBe(1);
  });

  it('forgets a dialog that goes away while open, and one closed another way', async () => {
    const under = dialog(true);
    const over = dialog(true);
    over.app.unmount();
    dialogs.splice(dialogs.indexOf(over), 1);
    under.open.value = false; // closed by its mask
    await nextTick();
    press('Escape');
    expect([under.closes, over.closes]).toEqual([0, 0]);
  });
});
