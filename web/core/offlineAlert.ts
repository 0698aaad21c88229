// The network-offline alert: one modal box for the whole page, shown when the browser goes
// offline, at start when it already is, and when a request fails for good while offline.

let onScreen = false;
let watching = false;

// The message box comes with a chunk of its own, so that the login screen paints without it.
// Fetched as soon as the page starts watching (while the page's files can still be reached) and
// again on the next alert should that fetch have failed.
let boxModule: Promise<typeof import('./messageBox')> | null = null;
function loadBox(): Promise<typeof import('./messageBox')> {
  boxModule ??= import('./messageBox').catch((error: unknown) => {
    boxModule = null;
    throw error;
  });
  return boxModule;
}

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
  loadBox()
    .then(({ ElMessageBox }) =>
      ElMessageBox.alert('当前网络已断开', '网络提示', {
        type: 'error',
        confirmButtonText: '确认',
        showClose: false,
        closeOnClickModal: false,
        closeOnPressEscape: false,
        closeOnHashChange: false,
      }),
    )
    .then(done, done);
}

/** Starts watching the browser's network state; the bootstrap calls it once after mounting. */
export function watchNetworkStatus(): void {
  if (!watching) {
    watching = true;
    void loadBox().catch(() => {});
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
