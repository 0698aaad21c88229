// How the page's own dialogs close from their mask. The browser clicks the nearest common
// ancestor of the press and the release, so a press inside the dialog that is released over the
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
