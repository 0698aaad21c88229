// Work the first screen starts as soon as it is shown, run once its first frame is out: chunks
// fetched during the first render add their style sheets to the document before anything has
// painted, and the web view then now and then left the first paint unreported (its
// "first-contentful-paint" never came) although the screen was there.

/** Runs `work` in the task after the next animation frame. */
export function afterFirstFrame(work: () => void): void {
  requestAnimationFrame(() => setTimeout(work, 0));
}
