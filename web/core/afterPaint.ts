// Fetches of what the page shows only later wait until the first screen has painted, so that
// they never compete with its own files.

/** Runs `task` after the frame being drawn now: in a task of its own after the next frame's callback. */
export function afterPaint(task: () => void): void {
  requestAnimationFrame(() => setTimeout(task, 0));
}
