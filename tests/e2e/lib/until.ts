// Polling for page tests: what the page and the stand-in do happens in their own time.

/**
 * Calls `probe` every 50 ms until `ok` accepts its value, and resolves with that value; `step`
 * runs between calls (a test that moves the page's clock passes it here). Fails after 30 s with
 * what it waited for and the last value seen.
 */
export async function until<T>(
  probe: () => Promise<T>,
  ok: (value: T) => boolean,
  what: string,
  step?: () => Promise<void>,
): Promise<T> {
  const deadline = Date.now() + 30_000;
  let last: T | undefined;
  while (Date.now() < deadline) {
    last = await probe();
    if (ok(last)) return last;
    if (step) await step();
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}
