import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, flushPromises, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('./coachApi', () => ({ coachApi: { list: vi.fn() } }));

import { coachApi } from './coachApi';
import CheckoutDialog from './CheckoutDialog.vue';
import AssistantOrderPanel from './AssistantOrderPanel.vue';
import ProductOrderPanel from './ProductOrderPanel.vue';
import { CATALOGUE } from './catalogue';

const mounted: VueWrapper[] = [];
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount();
  document.body.innerHTML = '';
});
beforeEach(() => setActivePinia(createPinia()));

function keep<T extends VueWrapper>(w: T): T {
  mounted.push(w);
  return w;
}
const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...document.body.querySelectorAll<HTMLElement>(sel)];

describe('checkout dialog', () => {
  const open = (props: Record<string, unknown>) =>
    keep(mount(CheckoutDialog, { props: { modelValue: true, ...props }, attachTo: document.body, global: { stubs: { transition: false } } }));
  it.each([
    ['挂账', 'on-account'],
    ['现金支付', 'cash'],
    ['离线扫码', 'offline-scan'],
    ['聚合支付', 'aggregate'],
  ])('"%s" announces %s with the amount as given, then closes', async (text, method) => {
    const sent: unknown[][] = [];
    const w = open({ amount: 12.5, onPayment: (c: unknown) => sent.push(['payment', c]), 'onUpdate:modelValue': (v: unknown) => sent.push(['update:modelValue', v]) });
    $$('.checkout-pay').find((b) => b.textContent!.trim() === text)!.click();
    expect(sent).toEqual([['payment', { method, amount: 12.5 }], ['update:modelValue', false]]);
    expect(w.emitted('payment')).toHaveLength(1);
  });

  it('an absent amount shows 0.00 and the payment carries no amount', () => {
    const w = open({});
    expect($('.checkout-total-value')!.textContent).toBe('0.00');
    expect($$('.checkout-fee-amount')[0].textContent).toBe('0.00');
    $$('.checkout-pay')[0].click();
    expect(w.emitted('payment')).toEqual([[{ method: 'cash', amount: undefined }]]);
  });

  it('given fee lines are shown as they are; the total stays the amount', () => {
    open({ amount: '30', feeItems: [{ label: '台费', amount: 18.8 }, { label: '助教', amount: '20' }] });
    expect($$('.checkout-fee').map((el) => el.textContent)).toEqual(['台费18.80', '助教20.00']);
    expect($('.checkout-total-value')!.textContent).toBe('30.00');
  });

  it('closes from the close button and the mask, not from inside or from Escape', async () => {
    const w = open({ amount: 1 });
    $('.checkout-fees')!.click();
    $('.checkout-scan')!.click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(w.emitted('update:modelValue')).toBeUndefined();
    $('.checkout-mask')!.click();
    $('[aria-label="关闭结账弹窗"]')!.click();
    expect(w.emitted('update:modelValue')).toEqual([[false], [false]]);
    expect(w.emitted('payment')).toBeUndefined();
  });

  it('renders nothing while closed', () => {
    open({ modelValue: false, amount: 5 });
    expect($('.checkout-mask')).toBeNull();
  });
});

describe('pickers', () => {
  it('the coach picker loads once on mount and announces the card whose add button was pressed', async () => {
    vi.mocked(coachApi.list).mockResolvedValue([{ id: 1, name: '甲' }, { id: 2, name: '乙', busy: true }]);
    const w = keep(mount(AssistantOrderPanel, { attachTo: document.body }));
    await flushPromises();
    expect(vi.mocked(coachApi.list).mock.calls).toEqual([[{ stadium_id: '' }]]);
    await w.findAll('.coach-add')[1].trigger('click');
    expect(w.emitted('addAssistant')).toEqual([[expect.objectContaining({ id: '2', name: '乙', status: '忙碌' })]]);
    await w.get('.picker-back').trigger('click');
    expect(w.emitted('back')).toEqual([[]]);
    expect(w.findAll('.coach-card')).toHaveLength(2);
  });

  it('the goods picker announces the catalogue entry itself; without a back button the toolbar says so', async () => {
    const w = keep(mount(ProductOrderPanel, { props: { showBack: false }, attachTo: document.body }));
    expect(w.find('.picker-back').exists()).toBe(false);
    expect(w.get('.picker-toolbar').classes()).toContain('has-no-back');
    await w.get('.product-card[data-product-id="12"] .product-add').trigger('click');
    expect(w.emitted('addProduct')![0][0]).toBe(CATALOGUE[11]);
  });
});
