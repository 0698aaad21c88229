import { onBeforeUnmount, watch } from 'vue';

// How the page's own dialogs close from their mask and from the Escape key. The browser clicks
// the nearest common ancestor of the press and the release, so a press inside the dialog that is released over the
// mask (text selected too far, a keypad button slid off) clicks the mask itself, and so does a
// press on the mask released inside the dialog. Only a press and a release both on the mask
// close the dialog.

export interface MaskListeners {
  pointerdown(event: PointerEvent): void;
  pointerup(event: PointerEvent): void;
  click(event: MouseEvent): void;
}

/** Listeners for the mask element (`v-on="…"`) that call `close` for a click made on the mask alone. */
export function useMaskClose(close: () => void): MaskListeners {
  // set when the press or the release of the current gesture was not on the mask itself
  let strayed = false;
  const offMask = (event: Event) => event.target !== event.currentTarget;
  return {
    pointerdown(event) {
      strayed = offMask(event);
    },
    pointerup(event) {
      strayed ||= offMask(event);
    },
    click(event) {
      const closes = !strayed && !offMask(event);
      strayed = false;
      if (closes) close();
    },
  };
}

// The page's own dialogs that are open, in the order they opened: Escape closes the last one
// only, as the component library's overlays do.
const openDialogs: Array<() => void> = [];

function onEscape(event: KeyboardEvent): void {
  // A key that an input method or a control inside the dialog has used is not ours.
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
  // A box of the component library over the dialog (a confirmation) takes its own Escape.
  if (event.target instanceof Element && event.target.closest('.el-overlay')) return;
  const top = openDialogs.at(-1);
  if (!top) return;
  event.preventDefault();
  top();
}

function forget(entry: () => void): void {
  const at = openDialogs.lastIndexOf(entry);
  if (at >= 0) openDialogs.splice(at, 1);
  if (openDialogs.length === 0) document.removeEventListener('keydown', onEscape);
}

/**
 * Escape calls `close` while `isOpen` holds and this dialog is the last one opened. For the setup
 * of the dialog's component: it is forgotten when the component goes.
 */
export function useEscapeClose(isOpen: () => boolean, close: () => void): void {
  const entry = () => close();
  watch(
    isOpen,
    (open) => {
      forget(entry);
      if (!open) return;
      if (openDialogs.length === 0) document.addEventListener('keydown', onEscape);
      openDialogs.push(entry);
    },
    { immediate: true },
  );
  onBeforeUnmount(() => forget(entry));
}
