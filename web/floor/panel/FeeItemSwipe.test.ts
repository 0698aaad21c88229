import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import FeeItemSwipe from './FeeItemSwipe.vue';
import type { FeeItem } from './types';

const assistant: FeeItem = { type: 'assistant', tag: '助', name: '助教 A', desc: '88.00/小时', time: '1小时', amount: '88.00' };
const tableLine: FeeItem = { type: 'table', tag: '台', name: '临时加时', desc: '桌台加时', time: '30分钟', amount: '58.00' };

function pointer(type: string, clientX: number, extra: Record<string, unknown> = {}) {
  const e = new PointerEvent(type, { bubbles: true, clientX, pointerId: 1, isPrimary: true, ...extra });
  return e;
}

async function drag(wrapper: ReturnType<typeof mount>, distance: number) {
  const content = wrapper.get('.fee-swipe-content').element;
  content.dispatchEvent(pointer('pointerdown', 300));
  content.dispatchEvent(pointer('pointermove', 300 - distance / 2));
  content.dispatchEvent(pointer('pointermove', 300 - distance));
  content.dispatchEvent(pointer('pointerup', 300 - distance));
  await wrapper.vm.$nextTick();
}

const offsetOf = (w: ReturnType<typeof mount>) => (w.get('.fee-swipe-content').element as HTMLElement).style.transform;

describe('FeeItemSwipe', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { distance: 60, open: false, transform: 'translateX(0px)' },
    { distance: 87, open: false, transform: 'translateX(0px)' },
    { distance: 88, open: true, transform: 'translateX(-176px)' },
    { distance: 100, open: true, transform: 'translateX(-176px)' },
  ])('a drag of $distance px leaves it open: $open', async ({ distance, open, transform }) => {
    const w = mount(FeeItemSwipe, { props: { item: assistant } });
    await drag(w, distance);
    expect(w.classes('is-open')).toBe(open);
    expect(offsetOf(w)).toBe(transform);
  });

  it('the click that ends a drag leaves the row open; a later tap closes it', async () => {
    const w = mount(FeeItemSwipe, { props: { item: assistant } });
    await drag(w, 100);
    await w.get('.fee-swipe-content').trigger('click');
    expect(w.classes('is-open')).toBe(true);
    vi.runAllTimers();
    const content = w.get('.fee-swipe-content').element;
    content.dispatchEvent(pointer('pointerdown', 200));
    content.dispatchEvent(pointer('pointermove', 203));
    content.dispatchEvent(pointer('pointerup', 203));
    await w.get('.fee-swipe-content').trigger('click');
    expect(w.classes('is-open')).toBe(false);
  });

  it('ignores moves of a pointer that is not the primary one', async () => {
    const w = mount(FeeItemSwipe, { props: { item: assistant } });
    const content = w.get('.fee-swipe-content').element;
    content.dispatchEvent(pointer('pointerdown', 300, { isPrimary: false }));
    content.dispatchEvent(pointer('pointermove', 150, { isPrimary: false }));
    content.dispatchEvent(pointer('pointerup', 150, { isPrimary: false }));
    await w.vm.$nextTick();
    expect(offsetOf(w)).toBe('translateX(0px)');
  });

  it.each([
    [assistant, ['询问', '换教', '打折', '定时'], ['inquiry', 'change-assistant', 'discount', 'schedule']],
    [tableLine, ['补时', '打折', '业绩关联', '详情'], ['add-time', 'discount', 'performance', 'details']],
  ])('actions of a %s line emit their key and close the row', async (item, labels, keys) => {
    const w = mount(FeeItemSwipe, { props: { item } });
    const buttons = w.get('[aria-label="Fee item actions"]').findAll('button');
    expect(buttons.map((b) => b.text())).toEqual(labels);
    await drag(w, 120);
    await buttons[0].trigger('click');
    for (const b of buttons.slice(1)) await b.trigger('click');
    expect(w.emitted('action')).toEqual(keys.map((k) => [k, item]));
    expect(w.classes('is-open')).toBe(false);
  });
});
