// The toast and the message box come with a chunk of their own (./notices), so that the login
// screen paints without them. The offline alert fetches it as soon as the page starts watching
// (while the page's files can still be reached); a fetch that failed is tried again on next use.
let notices: Promise<typeof import('./notices')> | null = null;

/** The library's toast and message box, fetched once. */
export function loadNotices(): Promise<typeof import('./notices')> {
  notices ??= import('./notices').catch((error: unknown) => {
    notices = null;
    throw error;
  });
  return notices;
}
