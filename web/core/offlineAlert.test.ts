import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('element-plus', () => ({ ElMessageBox: { alert: vi.fn() } }));
import { ElMessageBox } from 'element-plus';

/** Each box's confirm; the module is loaded afresh for each test (its flag is page-wide). */
let confirms: Array<() => void>;
let loaded: typeof import('./offlineAlert') | undefined;
async function load() {
  vi.resetModules();
  loaded = await import('./offlineAlert');
  return loaded;
}
afterEach(() => loaded?.stopWatchingNetworkStatus());
const boxes = () => vi.mocked(ElMessageBox.alert).mock.calls.length;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  confirms = [];
  vi.mocked(ElMessageBox.alert).mockReset();
  vi.mocked(ElMessageBox.alert).mockImplementation(
    () => new Promise((resolve) => confirms.push(() => resolve('confirm' as never))) as never,
  );
  vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
});

describe('network-offline alert', () => {
  it('shows one box with its texts and only the confirm button', async () => {
    const { showNetworkDisconnected, isNetworkAlertShown } = await load();
    showNetworkDisconnected();
    showNetworkDisconnected();
    showNetworkDisconnected();
    expect(boxes()).toBe(1);
    expect(isNetworkAlertShown()).toBe(true);
    expect(vi.mocked(ElMessageBox.alert).mock.calls[0]).toEqual([
      '当前网络已断开',
      '网络提示',
      {
        type: 'error',
        confirmButtonText: '确认',
        showClose: false,
        closeOnClickModal: false,
        closeOnPressEscape: false,
        closeOnHashChange: false,
      },
    ]);
  });

  it('shows again after it was confirmed', async () => {
    const { showNetworkDisconnected, isNetworkAlertShown } = await load();
    showNetworkDisconnected();
    confirms[0]();
    await flush();
    expect(isNetworkAlertShown()).toBe(false);
    showNetworkDisconnected();
    expect(boxes()).toBe(2);
  });

  it.each([
    { name: 'online at start', offline: false, boxes: 0 },
    { name: 'offline at start', offline: true, boxes: 1 },
  ])('watching, $name', async ({ offline, boxes: n }) => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(!offline);
    const { watchNetworkStatus } = await load();
    watchNetworkStatus();
    expect(boxes()).toBe(n);
  });

  it('the offline event shows it; coming back online leaves it until confirmed', async () => {
    const { watchNetworkStatus, showNetworkDisconnected, isNetworkAlertShown } = await load();
    watchNetworkStatus();
    window.dispatchEvent(new Event('offline'));
    showNetworkDisconnected(); // a request failing offline meanwhile
    window.dispatchEvent(new Event('offline'));
    window.dispatchEvent(new Event('online'));
    expect([boxes(), isNetworkAlertShown()]).toEqual([1, true]);
    confirms[0]();
    await flush();
    window.dispatchEvent(new Event('offline'));
    expect(boxes()).toBe(2);
  });
});
