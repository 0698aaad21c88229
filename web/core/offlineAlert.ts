// The network-offline alert: one modal box for the whole page, shown when the browser goes
// offline, at start when it already is, and when a request fails for good while offline.
import { ElMessageBox } from 'element-plus';

let onScreen = false;
let watching = false;

/** True while the alert is on screen. */
export function isNetworkAlertShown(): boolean {
  return onScreen;
}

/** Shows "当前网络已断开" unless the box is already on screen. Only "确认" closes it. */
export function showNetworkDisconnected(): void {
  if (onScreen) return;
  onScreen = true;
  const done = () => {
    onScreen = false;
  };
  let box: Promise<unknown>;
  try {
    box = ElMessageBox.alert('当前网络已断开', '网络提示', {
      type: 'error',
      confirmButtonText: '确认',
      showClose: false,
      closeOnClickModal: false,
      closeOnPressEscape: false,
      closeOnHashChange: false,
    });
  } catch {
    done();
    return;
  }
  Promise.resolve(box).then(done, done);
}

/** Starts watching the browser's network state; the bootstrap calls it once after mounting. */
export function watchNetworkStatus(): void {
  if (!watching) {
    watching = true;
    window.addEventListener('offline', showNetworkDisconnected);
  }
  if (navigator.onLine === false) showNetworkDisconnected();
}

/** Stops watching (the page never does; unit tests do). */
export function stopWatchingNetworkStatus(): void {
  if (!watching) return;
  watching = false;
  window.removeEventListener('offline', showNetworkDisconnected);
}
