import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import TableSidePanel from './TableSidePanel.vue';
import { sampleOrders } from './sampleOrders';
import type { PanelTable } from './types';

const table = (patch: Partial<PanelTable> = {}): PanelTable => ({ group: '中式台', no: 'A1', status: 'active', rawStatus: 2, orderId: '15', billingPaused: false, ...patch });

function panel(selectedTable: PanelTable | null, extra: Record<string, unknown> = {}) {
  return mount(TableSidePanel, {
    props: { selectedTable, orders: [...sampleOrders], checkedOrderIds: ['main'], expandedOrderIds: ['main', 'extra-1'], checkedAmount: 58, lightOn: true, ...extra },
    attachTo: document.body,
  });
}

const faceOf = (w: ReturnType<typeof panel>) =>
  ['venue-face', 'open-face', 'unavailable-face', 'order-face'].find((c) => w.find(`.${c}`).exists());

describe('TableSidePanel faces', () => {
  it.each([
    { name: 'nothing selected', t: null, face: 'venue-face', classes: [] },
    { name: 'idle without order', t: table({ status: 'idle', orderId: undefined }), face: 'open-face', classes: ['is-order', 'is-open-table'] },
    { name: 'idle with order "0"', t: table({ status: 'idle', orderId: '0' }), face: 'open-face', classes: ['is-order', 'is-open-table'] },
    { name: 'idle with an order', t: table({ status: 'idle' }), face: 'order-face', classes: ['is-order'] },
    { name: 'maintenance', t: table({ status: 'unavailable', rawStatus: 5, orderId: undefined }), face: 'unavailable-face', classes: ['is-unavailable'], status: '桌台维修中' },
    { name: 'disabled', t: table({ status: 'unavailable', rawStatus: 6, orderId: '' }), face: 'unavailable-face', classes: ['is-unavailable'], status: '桌台已禁用' },
    { name: 'unavailable with an order', t: table({ status: 'unavailable', rawStatus: 5 }), face: 'order-face', classes: ['is-order'] },
    { name: 'active', t: table(), face: 'order-face', classes: ['is-order'] },
    { name: 'soon without order', t: table({ status: 'soon', orderId: undefined }), face: 'order-face', classes: ['is-order'] },
  ])('$name', ({ t, face, classes, status }) => {
    const w = panel(t);
    expect(faceOf(w)).toBe(face);
    const all = ['is-order', 'is-open-table', 'is-unavailable'];
    expect(all.filter((c) => w.classes(c))).toEqual(classes);
    if (status) expect(w.get('.open-card-status').text()).toBe(status);
    if (t && face !== 'order-face') expect(w.get('.open-card-title').text()).toBe('中式台 A1');
    w.unmount();
  });

  it('the face is kept while its kind stays, and replaced when the kind changes', async () => {
    const w = panel(table({ status: 'idle', orderId: undefined }));
    const face = w.get('.open-face').element;
    await w.setProps({ selectedTable: table({ no: 'B7', status: 'idle', orderId: undefined }) });
    expect(w.get('.open-face').element).toBe(face);
    expect(w.get('.open-card-title').text()).toBe('中式台 B7');
    const order = (await w.setProps({ selectedTable: table() }), w.get('.order-face').element);
    await w.setProps({ selectedTable: table({ no: 'C1' }) });
    expect(w.get('.order-face').element).toBe(order);
    expect(w.get('.order-title').text()).toBe('中式台 C1');
    w.unmount();
  });

  it.each([
    ['15', false],
    ['0', true],
    ['   ', true],
    [undefined, true],
  ])('结账 with order id %j disabled: %s', (orderId, disabled) => {
    const w = panel(table({ orderId }));
    const settle = w.findAll('.order-foot').find((b) => b.text() === '结账')!;
    expect(settle.attributes('disabled') !== undefined).toBe(disabled);
    w.unmount();
  });

  it('open-table buttons emit their events', async () => {
    const w = panel(table({ status: 'idle', orderId: undefined }));
    const labels = ['直接开台', '开台并定时', '开台并点商品', '开台并点教练', '团购开台', '预订'];
    for (const label of labels) await w.findAll('.open-button').find((b) => b.text() === label)!.trigger('click');
    expect(Object.keys(w.emitted()).filter((k) => k.startsWith('open'))).toEqual([
      'openIdleTable',
      'openTableTimer',
      'openWithProducts',
      'openWithAssistants',
      'openGroupPurchase',
    ]);
    w.unmount();
  });

  it('order face: cards, ticks, expansion, summary and the back button', async () => {
    const w = panel(table());
    const cards = w.findAll('.order-card');
    expect(cards.map((c) => c.get('.order-check').text())).toEqual(['主单', '单子2', '单子3']);
    expect(cards.map((c) => c.get('.order-toggle').text())).toEqual(['收起', '收起', '展开']);
    expect(cards.map((c) => c.find('.order-add-row').exists())).toEqual([true, false, false]);
    expect(cards[1].findAll('.fee-swipe-name').map((n) => n.text())).toEqual(['助教 A', '助教 B']);
    expect(w.get('.order-summary').text()).toBe('总优惠：0.00消费金额：58.00');
    await cards[1].get('input[type=checkbox]').setValue(true);
    await cards[0].get('input[type=checkbox]').setValue(false);
    expect(w.emitted('update:checkedOrderIds')).toEqual([[['main', 'extra-1']], [[]]]);
    await cards[2].get('.order-toggle').trigger('click');
    expect(w.emitted('toggleOrder')).toEqual([['extra-2']]);
    await w.get('[aria-label="会员绑定"]').trigger('click');
    await w.get('.order-back').trigger('click');
    expect(w.emitted('openMemberBinding')).toHaveLength(1);
    expect(w.emitted('update:selectedTable')).toEqual([[null]]);
    w.unmount();
  });

  it('more menu: toggles, closes on a click elsewhere, each entry closes it and emits once', async () => {
    const w = panel(table({ billingPaused: true }), { lightOn: false });
    const more = w.get('[aria-haspopup="menu"]');
    await more.trigger('click');
    expect(more.attributes('aria-expanded')).toBe('true');
    expect(w.findAll('[role="menuitem"]').map((i) => i.text())).toEqual(['换桌', '并单', '定时', '继续计费', '开灯']);
    await more.trigger('click');
    expect(w.find('[role="menu"]').exists()).toBe(false);
    await more.trigger('click');
    document.body.click();
    await w.vm.$nextTick();
    expect(more.attributes('aria-expanded')).toBe('false');

    const expected: [string, unknown[]][] = [
      ['openTableAction', ['change']],
      ['openTableAction', ['merge']],
      ['openTableTimer', []],
      ['toggleBilling', ['resume']],
      ['toggleTableLight', ['on']],
    ];
    for (let i = 0; i < expected.length; i++) {
      await more.trigger('click');
      await w.findAll('[role="menuitem"]')[i].trigger('click');
      expect(w.find('[role="menu"]').exists()).toBe(false);
    }
    expect(w.emitted('openTableAction')).toEqual([['change'], ['merge']]);
    expect(w.emitted('openTableTimer')).toHaveLength(1);
    expect(w.emitted('toggleBilling')).toEqual([['resume']]);
    expect(w.emitted('toggleTableLight')).toEqual([['on']]);
    w.unmount();
  });

  it('a menu on its way out takes no taps, and an entry asks for what it read when drawn', async () => {
    const w = panel(table());
    const more = w.get('[aria-haspopup="menu"]');
    await more.trigger('click');
    const [billing, light] = w.findAll('[role="menuitem"]').slice(3);
    await billing.trigger('click');
    // the table's state turns under the leaving entries (the first pause came back)
    await w.setProps({ selectedTable: table({ billingPaused: true }), lightOn: false });
    await billing.trigger('click');
    await light.trigger('click');
    expect(w.emitted('toggleBilling')).toEqual([['pause']]);
    expect(w.emitted('toggleTableLight')).toBeUndefined();
    await more.trigger('click');
    await w.findAll('[role="menuitem"]')[3].trigger('click');
    expect(w.emitted('toggleBilling')).toEqual([['pause'], ['resume']]);
    w.unmount();
  });

  it('the menu reads 暂停计费 and 关灯 for a running table with its light on', async () => {
    const w = panel(table());
    await w.get('[aria-haspopup="menu"]').trigger('click');
    expect(w.findAll('[role="menuitem"]').map((i) => i.text())).toEqual(['换桌', '并单', '定时', '暂停计费', '关灯']);
    w.unmount();
  });
});
