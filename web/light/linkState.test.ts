import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { installFakeShell, removeFakeShell, type FakeShell } from './testing/fakeShell';

// The shell path never asks the user; the toasts are watched through the notice's own hook.
vi.mock('element-plus', () => ({ ElMessageBox: { confirm: () => Promise.reject('cancel') }, ElMessage: vi.fn() }));

type LinkModule = typeof import('./linkState');
type NoticeModule = typeof import('./failureNotice');

let shell: FakeShell | null;
let link: LinkModule;
let notice: NoticeModule;

/** Fresh modules, inside the desktop shell or in an ordinary browser. */
async function load(inShell: boolean) {
  vi.resetModules();
  shell = inShell ? installFakeShell() : null;
  link = await import('./linkState');
  notice = await import('./failureNotice');
  const mark = (await import('./LightLinkMark.vue')).default;
  return mark;
}
const linkListeners = () => shell!.listeners.get('serial:link')?.size ?? 0;
const markState = (w: ReturnType<typeof mount>) => w.find('.light-link').attributes('data-state');

/** The mark mounted inside the shell, once it has asked the shell for the link's state. */
async function markInShell() {
  const w = mount(await load(true));
  await flushPromises();
  return w;
}

/** The mark's state once the shell has said the link is `connected` (or sent something else). */
async function stateAfterLink(w: ReturnType<typeof mount>, connected: unknown) {
  shell!.emit('serial:link', { connected });
  await flushPromises();
  return markState(w);
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('the dock\'s light mark', () => {
  it('reads the link as the shell says it is, then follows every change', async () => {
    const w = await markInShell();
    expect(w.text()).toBe('灯控');
    expect(markState(w)).toBe('disconnected');
    expect(shell!.linkAsks).toHaveLength(1);
    shell!.linkAsks[0].resolve({ connected: true });
    await flushPromises();
    expect(markState(w)).toBe('connected');
    expect(w.find('.light-link').attributes('aria-label')).toBe('灯控已连接');
    expect(w.find('.light-link').classes()).toContain('is-online');

    expect(await stateAfterLink(w, false)).toBe('disconnected');
    expect(w.find('.light-link').attributes('title')).toBe('灯控未连接');
    expect(await stateAfterLink(w, 'yes')).toBe('disconnected'); // not a state: ignored
    expect(await stateAfterLink(w, true)).toBe('connected');

    w.unmount();
    expect(linkListeners()).toBe(0);
    expect(link.lightLinkConnected.value).toBe(false);
  });

  it.each([
    { name: 'an event heard before the answer', event: false, answer: { connected: true }, state: 'disconnected' },
    { name: 'an event heard before the answer (up)', event: true, answer: { connected: false }, state: 'connected' },
  ])('$name stands', async ({ event, answer, state }) => {
    const w = await markInShell();
    shell!.emit('serial:link', { connected: event });
    shell!.linkAsks[0].resolve(answer);
    await flushPromises();
    expect(markState(w)).toBe(state);
    w.unmount();
  });

  it.each([
    ['a refused question', (ask: FakeShell['linkAsks'][number]) => ask.reject('command serial_link_state is not permitted')],
    ['an answer of another shape', (ask: FakeShell['linkAsks'][number]) => ask.resolve(true)],
  ])('after %s it reads not connected until the link says otherwise', async (_n, answer) => {
    const w = await markInShell();
    answer(shell!.linkAsks[0]);
    await flushPromises();
    expect(markState(w)).toBe('disconnected');
    expect(await stateAfterLink(w, true)).toBe('connected');
    w.unmount();
  });

  it('listens once for any number of marks, until the last one goes', async () => {
    const Mark = await load(true);
    const a = mount(Mark);
    const b = mount(Mark);
    await flushPromises();
    expect(linkListeners()).toBe(1);
    expect(shell!.linkAsks).toHaveLength(1);
    a.unmount();
    expect(linkListeners()).toBe(1);
    b.unmount();
    expect(linkListeners()).toBe(0);
    // the answer of a watch that has ended changes nothing
    shell!.linkAsks[0].resolve({ connected: true });
    await flushPromises();
    expect(link.lightLinkConnected.value).toBe(false);
  });

  it('shows nothing in an ordinary browser, where no controller is plugged in', async () => {
    const Mark = await load(false);
    const w = mount(Mark);
    await flushPromises();
    expect(w.find('.light-link').exists()).toBe(false);
    expect(w.text()).toBe('');
  });

  it('the link coming back lets the next failed command be said at once', async () => {
    const Mark = await load(true);
    const shown: string[] = [];
    vi.spyOn(notice.failureNoticeHooks, 'show').mockImplementation((text) => void shown.push(text));
    const w = mount(Mark);
    await flushPromises();
    notice.noticeCommandFailed({}, '01', '串口未连接: 未发现可用串口');
    notice.noticeCommandFailed({}, '02', '串口未连接: 未发现可用串口');
    expect(shown).toHaveLength(1);
    shell!.emit('serial:link', { connected: true });
    shell!.emit('serial:link', { connected: false });
    notice.noticeCommandFailed({}, '03', '串口未连接: 未发现可用串口');
    expect(shown).toEqual(['灯控命令未发出：命令 01（串口未连接: 未发现可用串口）', '灯控命令未发出：命令 03（串口未连接: 未发现可用串口）']);
    w.unmount();
  });
});
