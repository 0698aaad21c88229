import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, shallowRef } from 'vue';
import { afterNextFrame, followAfterFrame } from './afterFrame';

// The engine's frames are stood in for here; the page tests (tests/e2e/panel.test.ts,
// tests/desktop/floor-page.test.ts) read what a real frame after a tile click holds.

describe('afterNextFrame', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('runs the task in a task of its own after the next frame, not in the frame', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const task = vi.fn();
    afterNextFrame(task);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(task).not.toHaveBeenCalled(); // no frame yet
    expect(frames).toHaveLength(1);
    frames[0](0);
    expect(task).not.toHaveBeenCalled(); // the frame is still being drawn
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(task).toHaveBeenCalledTimes(1);
  });
});

describe('followAfterFrame', () => {
  function rig(start: string) {
    const source = shallowRef(start);
    const tasks: (() => void)[] = [];
    const shown = followAfterFrame(() => source.value, (task) => tasks.push(task));
    const runFrame = () => tasks.splice(0).forEach((task) => task());
    return { source, shown, tasks, runFrame };
  }

  it('shows the source as it was at first', () => {
    expect(rig('a').shown.value).toBe('a');
  });

  it('takes a change over only once the frame after it has been drawn', async () => {
    const r = rig('a');
    r.source.value = 'b';
    await nextTick();
    expect(r.shown.value).toBe('a');
    expect(r.tasks).toHaveLength(1);
    r.runFrame();
    expect(r.shown.value).toBe('b');
  });

  it.each([
    { name: 'several changes before the frame: one task, the latest value', changes: ['b', 'c', 'd'], tasks: 1, shown: 'd' },
    { name: 'a change and its undoing before the frame: the value as it stands', changes: ['b', 'a'], tasks: 1, shown: 'a' },
  ])('$name', async ({ changes, tasks, shown }) => {
    const r = rig('a');
    for (const value of changes) {
      r.source.value = value;
      await nextTick();
    }
    expect(r.tasks).toHaveLength(tasks);
    r.runFrame();
    expect(r.shown.value).toBe(shown);
  });

  it('a change after the frame waits for a frame of its own', async () => {
    const r = rig('a');
    r.source.value = 'b';
    await nextTick();
    r.runFrame();
    r.source.value = 'c';
    await nextTick();
    expect(r.shown.value).toBe('b');
    r.runFrame();
    expect(r.shown.value).toBe('c');
  });
});
