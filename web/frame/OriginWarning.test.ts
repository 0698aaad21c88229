import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import OriginWarning from './OriginWarning.vue';
import { readOriginStatus } from './originStatus';

type Shell = { isDesktopShell: boolean; invoke(command: string): Promise<unknown> };
const global = globalThis as { __QEBO_SHELL__?: Shell };

function shellAnswering(answer: () => Promise<unknown>): string[] {
  const calls: string[] = [];
  global.__QEBO_SHELL__ = {
    isDesktopShell: true,
    invoke: (command) => {
      calls.push(command);
      return answer();
    },
  };
  return calls;
}

afterEach(() => {
  delete global.__QEBO_SHELL__;
});

describe('the held-port warning line', () => {
  it('says which port is held, which one is used and that nothing is deleted', async () => {
    const calls = shellAnswering(async () => ({ held: true, usualOrigin: 'http://127.0.0.1:47321', origin: 'http://127.0.0.1:47323' }));
    const view = mount(OriginWarning);
    await flushPromises();
    expect(calls).toEqual(['origin_status']);
    const line = view.get('.origin-warning');
    expect(line.attributes('role')).toBe('alert');
    expect(line.text()).toBe(
      '本机端口 47321 正被其他程序占用，本次改用端口 47323：原地址下保存的登录状态、本地表和待上传的更改在该端口空出前看不到，这些数据没有删除。',
    );
  });

  it.each([
    ['on the usual port', async () => ({ held: false, usualOrigin: 'http://127.0.0.1:47321', origin: 'http://127.0.0.1:47321' })],
    ['when the command fails', async () => Promise.reject(new Error('Command origin_status not found'))],
    ['when the answer is not a status', async () => ({ held: 'yes' })],
  ])('shows nothing %s', async (_, answer) => {
    shellAnswering(answer);
    const view = mount(OriginWarning);
    await flushPromises();
    expect(view.find('.origin-warning').exists()).toBe(false);
  });

  it('asks nothing outside the desktop shell', async () => {
    expect(await readOriginStatus()).toBe(null);
    global.__QEBO_SHELL__ = { isDesktopShell: false, invoke: () => Promise.reject(new Error('no shell')) };
    expect(await readOriginStatus()).toBe(null);
  });
});
