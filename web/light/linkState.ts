// Whether the light controller is there, as the native link says: "serial:link" for every
// change, and one question for the state at the start (the changes before the listener are not
// heard again). Shared by whoever shows it; it listens while at least one of them watches.
import { readonly, ref } from 'vue';
import { onSerialLink, readSerialLink, type SerialLinkPayload } from './bridge';
import { resetFailureNotice } from './failureNotice';

const connected = ref(false);
/** True while the native link to the light controller is up; false until it is known to be. */
export const lightLinkConnected = readonly(connected);

let watchers = 0;
// Counts the starts, so a listener that arrives after its watch ended is let go at once.
let run = 0;
let unlisten: (() => void) | null = null;

function apply(up: boolean): void {
  connected.value = up;
  if (up) resetFailureNotice();
}

async function begin(): Promise<void> {
  const mine = ++run;
  let heard = false;
  let off: () => void;
  try {
    off = await onSerialLink((payload: SerialLinkPayload) => {
      if (typeof payload?.connected !== 'boolean') return;
      heard = true;
      apply(payload.connected);
    });
  } catch (error) {
    console.warn('[LightLink] 无法监听灯控连接状态:', error);
    return;
  }
  if (run !== mine) {
    off();
    return;
  }
  unlisten = off;
  const now = await readSerialLink();
  // An event heard meanwhile is newer than the answer, or as new: it stands.
  if (run !== mine || heard || now === null) return;
  apply(now);
}

function end(): void {
  run++;
  unlisten?.();
  unlisten = null;
  connected.value = false;
}

/** Starts following the link (the first watcher starts the listener); returns the stop. */
export function watchLightLink(): () => void {
  watchers++;
  if (watchers === 1) void begin();
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    watchers--;
    if (watchers === 0) end();
  };
}
