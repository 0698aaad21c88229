import { beforeEach, describe, expect, it } from 'vitest';
import { useMaskClose } from './maskClose';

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
