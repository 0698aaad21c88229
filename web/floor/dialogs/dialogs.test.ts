import { afterEach, describe, expect, it } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import TableTimerDialog from './TableTimerDialog.vue';
import TableOperationDialog from './TableOperationDialog.vue';
import MemberBindingDialog from './MemberBindingDialog.vue';
import GroupPurchaseDialog from './GroupPurchaseDialog.vue';
import { operationChoices, choiceAmountText, type ChoiceTable } from './operationChoices';
import type { TableStatus } from '../tableView';

const mounted: VueWrapper[] = [];
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount();
  document.body.innerHTML = '';
});

function open(component: unknown, props: Record<string, unknown> = {}) {
  const options = { props: { modelValue: true, ...props }, attachTo: document.body, global: { stubs: { transition: false } } };
  const w = (mount as (c: unknown, o: unknown) => VueWrapper)(component, options);
  mounted.push(w);
  return w;
}
const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel);
const $$ = (sel: string) => [...document.body.querySelectorAll<HTMLElement>(sel)];
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('common frame', () => {
  it.each([
    ['timer', TableTimerDialog, {}, '台桌定时', '关闭'],
    ['operation', TableOperationDialog, { mode: 'change', currentTable: null, tables: [] }, '换桌', '关闭换桌弹窗'],
    ['voucher', GroupPurchaseDialog, {}, '团购开台', '关闭团购开台弹窗'],
    ['member', MemberBindingDialog, {}, '会员绑定', '关闭会员绑定弹窗'],
  ])('%s: on its own mask in the body, named by its title, closed by the mask only', async (variant, comp, props, title, closeName) => {
    const w = open(comp, props);
    const mask = $(`.${variant}-mask`)!;
    expect(mask.parentElement).toBe(document.body);
    const dialog = mask.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe(title);
    (dialog as HTMLElement).click();
    expect(w.emitted('update:modelValue')).toBeUndefined();
    mask.click();
    expect(w.emitted('update:modelValue')).toEqual([[false]]);
    mask.querySelector<HTMLElement>(`[aria-label="${closeName}"]`)!.click();
    expect(w.emitted('update:modelValue')).toEqual([[false], [false]]);
  });
});

describe('a dialog on its way out', () => {
  it.each([
    ['timer', TableTimerDialog, {}, '.timer-confirm', 'confirm'],
    ['operation', TableOperationDialog, { mode: 'change', currentTable: null, tables: [{ id: '1', no: '1', group: 'g', status: 'idle', amount: 0 }] }, '.operation-table', 'select'],
    ['voucher', GroupPurchaseDialog, {}, '.voucher-source', 'select'],
  ])('%s: a second click after it closed emits nothing', async (_n, comp, props, selector, event) => {
    const w = open(comp, props);
    const button = $<HTMLElement>(selector)!;
    button.click();
    // The parent closes it; the button stays in the page while the dialog fades out.
    await w.setProps({ modelValue: false });
    button.click();
    expect(w.emitted(event)).toHaveLength(1);
  });
});

describe('TableTimerDialog', () => {
  const key = (label: string) => $$('.timer-keypad button').find((b) => b.textContent === label || b.getAttribute('aria-label') === label)!;
  const input = () => $<HTMLInputElement>('#table-timer-minutes')!;
  const checked = () => $$('[role="radio"][aria-checked="true"]').map((r) => r.textContent!.trim());

  it('keypad, quick choices and typing feed one cleaned entry; confirm emits the payload', async () => {
    const w = open(TableTimerDialog);
    await tick();
    expect(input().value).toBe('60');
    expect(checked()).toEqual(['60分钟']);
    key('9').click();
    await tick();
    expect(input().value).toBe('609');
    expect(checked()).toEqual([]);
    key('退格').click();
    key('清空').click();
    key('.').click();
    key('5').click();
    await tick();
    expect(input().value).toBe('.5');
    input().value = '1.2.3a4';
    input().dispatchEvent(new Event('input'));
    await tick();
    expect(input().value).toBe('1.234');
    $$('[role="radio"]').find((r) => r.textContent!.trim() === '90分钟')!.click();
    await tick();
    expect(input().value).toBe('90');
    $<HTMLButtonElement>('.timer-confirm')!.click();
    expect(w.emitted('confirm')).toEqual([[{ mode: 'table', minutes: 90, chargeMode: 'duration', method: 'from-open-time' }]]);
    expect(w.emitted('update:modelValue')).toEqual([[false]]);
  });

  it('a zero entry confirms nothing and the dialog stays; reopening starts at 60 again', async () => {
    const w = open(TableTimerDialog);
    key('清空').click();
    key('00').click();
    await tick();
    expect(input().value).toBe('0');
    $<HTMLButtonElement>('.timer-confirm')!.click();
    expect(w.emitted('confirm')).toBeUndefined();
    expect(w.emitted('update:modelValue')).toBeUndefined();
    await w.setProps({ modelValue: false });
    await w.setProps({ modelValue: true });
    await tick();
    expect(input().value).toBe('60');
  });
});

describe('TableOperationDialog', () => {
  const t = (id: string, no: string, group: string, status: TableStatus, amount = 0, time?: string): ChoiceTable => ({ id, no, group, status, amount, time, timeLabel: time ? '剩' : undefined });
  const floor = [
    t('1', '1', '中式台', 'active', 12.5, '00:10:00'),
    t('2', '2', '中式台', 'idle'),
    t('3', '1', '斯诺克', 'idle'),
    t('4', '3', '中式台', 'soon', 26),
    t('5', '4', '斯诺克', 'member', 0.1),
    t('6', '5', '中式台', 'unavailable'),
  ];

  it.each([
    { mode: 'change', current: floor[0], groups: [['中式台', ['2']], ['斯诺克', ['3']]] },
    // Table 3 carries the same number as the current table but is another table.
    { mode: 'change', current: floor[1], groups: [['斯诺克', ['3']]] },
    { mode: 'merge', current: floor[0], groups: [['中式台', ['4']], ['斯诺克', ['5']]] },
    { mode: 'merge', current: null, groups: [['中式台', ['1', '4']], ['斯诺克', ['5']]] },
  ] as const)('$mode from table $current.id', ({ mode, current, groups }) => {
    const got = operationChoices(mode, current, floor).map((g) => [g.name, g.tables.map((x) => x.id)]);
    expect(got).toEqual(groups);
  });

  it.each([
    [26, 'soon', '¥26'],
    [12.5, 'active', '¥12.5'],
    [0.1 + 0.2, 'active', '¥0.3'],
    [12.39, 'member', '¥12.39'],
    [0, 'soon', '即将到时'],
    [0, 'member', '使用中'],
    [0, 'idle', '空闲'],
  ] as Array<[number, TableStatus, string]>)('amount %s (%s) shows %s', (amount, status, text) => {
    expect(choiceAmountText({ id: '1', no: '1', group: '', status, amount }).text).toBe(text);
  });

  it('renders the choices, emits the chosen table and closes; none gives the notice', async () => {
    const w = open(TableOperationDialog, { mode: 'merge', currentTable: floor[3], tables: floor });
    expect($$('.operation-group-name').map((h) => h.textContent)).toEqual(['中式台', '斯诺克']);
    expect($$('.operation-table').map((b) => b.textContent!.replace(/\s+/g, ' ').trim())).toEqual(['1¥12.5剩 00:10:00', '4¥0.1']);
    $$('.operation-table')[1].click();
    expect(w.emitted('select')).toEqual([[floor[4]]]);
    expect(w.emitted('update:modelValue')).toEqual([[false]]);
    await w.setProps({ mode: 'change', tables: [floor[0]] });
    expect($('.operation-empty')!.textContent).toBe('暂无可选择的桌台');
    expect($('.operation-hint')!.textContent).toBe('请选择要换入的空闲桌台');
  });
});

describe('MemberBindingDialog', () => {
  it('the password is masked, and empty when the dialog opens again', async () => {
    const w = open(MemberBindingDialog);
    const code = () => $<HTMLInputElement>('.member-code');
    expect(code()!.type).toBe('password');
    expect(code()!.placeholder).toBe('请输入消费密码');
    code()!.value = 'secret1';
    code()!.dispatchEvent(new Event('input'));
    $<HTMLInputElement>('.member-input')!.value = '13800000000';
    $<HTMLInputElement>('.member-input')!.dispatchEvent(new Event('input'));
    $<HTMLElement>('.member-mask')!.click();
    await w.setProps({ modelValue: false });
    await w.setProps({ modelValue: true });
    expect(code()!.value).toBe('');
    expect($<HTMLInputElement>('.member-input')!.value).toBe('13800000000');
  });

  it('a switch of method empties the second field; the password field is never a text input', async () => {
    open(MemberBindingDialog);
    const tab = (label: string) => $$('[role="tab"]').find((b) => b.textContent!.trim() === label)!;
    const code = () => $<HTMLInputElement>('.member-code')!;
    // every input type the second field has had, by element
    const typesSeen = new Map<HTMLInputElement, Set<string>>();
    const see = () => {
      const el = $<HTMLInputElement>('.member-code');
      if (!el) return;
      if (!typesSeen.has(el)) typesSeen.set(el, new Set());
      typesSeen.get(el)!.add(el.type);
    };
    see();
    for (const [typed, next] of [['secret1', '短信验证码'], ['246810', '密码'], ['secret2', '会员码'], ['M-77', '直接绑定'], ['', '密码']] as const) {
      if (typed) {
        code().value = typed;
        code().dispatchEvent(new Event('input'));
      }
      tab(next).click();
      await tick();
      if (next === '直接绑定') expect($('.member-code')).toBeNull();
      else expect(code().value, `after a switch to ${next}`).toBe('');
      see();
    }
    const password = [...typesSeen].filter(([, types]) => types.has('password'));
    expect(password.length).toBeGreaterThan(0);
    for (const [, types] of password) expect([...types]).toEqual(['password']);
  });

  it('methods change the second field; bind needs a chosen member and emits it', async () => {
    const w = open(MemberBindingDialog);
    const tab = (label: string) => $$('[role="tab"]').find((b) => b.textContent!.trim() === label)!;
    tab('短信验证码').click();
    await tick();
    expect($<HTMLInputElement>('.member-code')!.type).toBe('text');
    expect($<HTMLInputElement>('.member-code')!.placeholder).toBe('请输入短信验证码');
    expect($('.member-default')).toBeNull();
    tab('直接绑定').click();
    await tick();
    expect($('.member-code')).toBeNull();
    const submit = $<HTMLButtonElement>('.member-submit')!;
    expect(submit.disabled).toBe(true);
    submit.click();
    expect(w.emitted('bind')).toBeUndefined();
    const rows = $$('.member-list button.member-row');
    expect(rows).toHaveLength(3);
    rows[1].click();
    await tick();
    expect(rows[1].classList.contains('is-chosen')).toBe(true);
    submit.click();
    const member = { phone: rows[1].querySelector('.member-phone')!.textContent, name: rows[1].querySelector('.member-name')!.textContent };
    expect(w.emitted('bind')).toEqual([[member]]);
    expect(member.phone).toMatch(/^\d{3}\*{4}\d{4}$/);
    expect(w.emitted('update:modelValue')).toEqual([[false]]);
  });
});

describe('GroupPurchaseDialog', () => {
  it('each voucher source emits its key and closes', () => {
    const w = open(GroupPurchaseDialog);
    const buttons = $$('.voucher-source');
    expect(buttons.map((b) => b.textContent!.trim())).toEqual(['美美团券', '抖抖音券', '本本地券']);
    buttons.forEach((b) => b.click());
    expect(w.emitted('select')).toEqual([['meituan'], ['douyin'], ['local']]);
  });
});
