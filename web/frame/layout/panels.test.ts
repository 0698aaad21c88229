import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import ElementPlus from 'element-plus';
import MessageCenter from './MessageCenter.vue';
import MoreDialog from './MoreDialog.vue';
import ModulePlaceholderView from '../views/ModulePlaceholderView.vue';
import ForbiddenView from '../views/ForbiddenView.vue';
import { useMessagesStore } from '@/core/stores/messages';
import { routes } from '../router';

beforeEach(() => {
  setActivePinia(createPinia());
});
afterEach(() => {
  document.body.innerHTML = '';
});

const $ = (sel: string) => document.body.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...document.body.querySelectorAll(sel)] as HTMLElement[];

describe('message centre', () => {
  async function open() {
    const w = mount(MessageCenter, { props: { modelValue: true }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    return w;
  }

  it('shows the empty state with a disabled "全部已读"', async () => {
    await open();
    expect($('.message-center__toolbar')!.textContent).toContain('未读 0 条');
    expect(($('.message-center__toolbar button') as HTMLButtonElement).disabled).toBe(true);
    expect($('.el-empty')!.textContent).toContain('暂无消息');
  });

  it.each([
    ['system', '系统', 'el-tag--primary'],
    ['business', '营业', 'el-tag--success'],
    ['warning', '预警', 'el-tag--warning'],
    ['urgent', '', null],
  ])('a %s message gets the tag %j', async (level, text, cls) => {
    useMessagesStore().addSocketMessage({ type: 'message', title: 'T', content: 'C', level });
    await open();
    const tag = $('.message-item .el-tag')!;
    expect(tag.textContent!.trim()).toBe(text);
    if (cls) expect(tag.classList).toContain(cls);
    else expect([...tag.classList].filter((c) => /--(success|warning)$/.test(c))).toEqual([]);
  });

  it('renders titles and contents as text and marks read on click', async () => {
    const store = useMessagesStore();
    store.addSocketMessage({ type: 'message', title: '<i>a</i>', content: '<script>x</script>' });
    store.addSocketMessage({ type: 'message', title: 'second' });
    await open();
    expect($$('.message-item').map((e) => e.querySelector('strong')!.textContent)).toEqual(['second', '<i>a</i>']);
    expect($('.message-item i')).toBeNull();
    expect($$('.message-item__content')[1].textContent).toBe('<script>x</script>');
    $$('.message-item')[1].click();
    await flushPromises();
    expect($$('.message-item.is-unread')).toHaveLength(1);
    expect($('.message-center__toolbar')!.textContent).toContain('未读 1 条');
    ($('.message-center__toolbar button') as HTMLButtonElement).click();
    await flushPromises();
    expect($$('.message-item.is-unread')).toHaveLength(0);
  });
});

describe('more menu', () => {
  it('lists the eight operations; entries emit select and keep it open; mask and close button close it', async () => {
    const w = mount(MoreDialog, { props: { modelValue: true }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    expect($$('.more-operation').map((b) => b.textContent!.trim())).toEqual([
      '挂账', '商品管理', '交接班', '切换账号', '美团授权', '抖音授权', '喵运动授权', '语言',
    ]);
    expect($$('.more-operation__icon').map((e) => e.className.split(' ').find((c) => c.startsWith('is-')))).toEqual([
      'is-orange', 'is-cyan', 'is-coral', 'is-amber', 'is-yellow', 'is-black', 'is-lime', 'is-blue',
    ]);
    $$('.more-operation')[2].click();
    $('.more-dialog')!.click();
    $('.more-dialog__body')!.click();
    expect(w.emitted('select')).toEqual([['shift-handover']]);
    expect(w.emitted('update:modelValue')).toBeUndefined();
    $('.more-dialog-mask')!.click();
    $('.more-dialog__close')!.click();
    expect(w.emitted('update:modelValue')).toEqual([[false], [false]]);
    expect($('.more-dialog')!.getAttribute('aria-labelledby')).toBe('more-dialog-title');
  });
});

describe('the more menu on its way out', () => {
  // Held in its fade: the transition's end is the engine's to tell, and jsdom tells none.
  it.each([
    ['an entry', () => $$('.more-operation')[1]],
    ['the close button', () => $('.more-dialog__close')!],
    ['the mask', () => $('.more-dialog-mask')!],
  ])('takes no tap on %s', async (_n, target) => {
    const w = mount(MoreDialog, {
      props: { modelValue: true },
      global: { plugins: [ElementPlus], stubs: { transition: false } },
      attachTo: document.body,
    });
    await flushPromises();
    $$('.more-operation')[0].click();
    expect(w.emitted('select')).toEqual([['on-account']]);
    await w.setProps({ modelValue: false });
    expect($('.more-dialog-mask')!.classList).toContain('more-dialog-fade-leave-active');
    target().click();
    expect([w.emitted('select'), w.emitted('update:modelValue')]).toEqual([[['on-account']], undefined]);
  });
});

describe('placeholder and no-permission screens', () => {
  async function at(path: string) {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        ...routes
          .find((r) => r.path === '/')!
          .children!.map((c): RouteRecordRaw => ({ path: '/' + c.path, meta: c.meta, component: ModulePlaceholderView })),
        { path: '/bare', component: ModulePlaceholderView },
        { path: '/403', component: ForbiddenView },
      ],
    });
    await router.push(path);
    const w = mount({ template: '<router-view />' }, { global: { plugins: [router, ElementPlus] } });
    await flushPromises();
    return { w, router };
  }

  it.each([
    ['/goods', '商品', '商品资料、售价、上下架和会员可购买范围会放在这里。'],
    ['/stock', '库存', '库存查询、入库、出库和预警会放在这里。'],
    ['/order', '订单', '开台订单、商品订单和支付流水会放在这里。'],
    ['/report', '报表', '营业报表、收入分析和会员增长统计会放在这里。'],
    ['/setting', '设置', '场馆信息、桌台规则、计费规则和员工账号会放在这里。'],
    ['/app', '应用', '扩展应用、第三方平台和增值服务会放在这里。'],
    ['/bare', '模块', '该模块页面已完成路由占位，后续可继续接入具体业务。'],
  ])('%s shows %s', async (path, title, text) => {
    const { w } = await at(path);
    expect(w.find('.module-page h1').text()).toBe(title);
    expect(w.find('.module-page__header p').text()).toBe(text);
    expect(w.findAll('.module-card strong').map((s) => s.text())).toEqual(['接口模块', 'Mock 数据', '权限控制']);
  });

  it('follows a move from one placeholder route to another', async () => {
    const { w, router } = await at('/stock');
    await router.push('/report');
    await flushPromises();
    expect(w.find('.module-page h1').text()).toBe('报表');
  });

  it('"返回概况" replaces the route with /overview', async () => {
    const { w, router } = await at('/403');
    expect(w.text()).toContain('无权限访问');
    await w.find('.state-page button').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/overview');
  });
});
