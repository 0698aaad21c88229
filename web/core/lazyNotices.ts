// The toast and the message box come with a chunk of their own (./notices), so that the login
// screen paints without them. The login screen fetches it as soon as it is shown (while the
// page's files can still be reached); a fetch that failed is tried again on next use. The
// offline alert keeps its box in the entry: it must show when nothing can be fetched.
let notices: Promise<typeof import('./notices')> | null = null;

/** The library's toast and message box, fetched once. */
export function loadNotices(): Promise<typeof import('./notices')> {
  notices ??= import('./notices').catch((error: unknown) => {
    notices = null;
    throw error;
  });
  return notices;
}
