// A menu or dialog that closes fades out for a moment with its entries still drawn where they
// were, under the finger and reading as they did, so a quick second tap lands on them. One on its
// way out takes no taps: its handlers (entries, close button, mask) act only while it is open.

/** Wraps handlers so that each one runs only while `isOpen()` holds and does nothing otherwise. */
export function whileOpen(isOpen: () => boolean) {
  return <Args extends unknown[]>(handler: (...args: Args) => void) =>
    (...args: Args): void => {
      if (isOpen()) handler(...args);
    };
}
