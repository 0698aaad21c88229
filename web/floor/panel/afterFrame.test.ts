import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, shallowRef } from 'vue';
import { afterNextFrame, followAfterFrame, markAfterFrame } from './afterFrame';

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

describe('markAfterFrame', () => {
  function rig(start: string | null) {
    const source = shallowRef<string | null>(start);
    const tasks: (() => void)[] = [];
    const marked = markAfterFrame(() => source.value, (task) => tasks.push(task));
    const runFrame = () => tasks.splice(0).forEach((task) => task());
    const ids = () => [...marked.value].sort();
    return { source, marked, tasks, runFrame, ids };
  }

  it('marks the choice as it is at first', () => {
    expect(rig('a').ids()).toEqual(['a']);
    expect(rig(null).ids()).toEqual([]);
  });

  it.each([
    { name: 'a first choice: marked at once, no frame to wait for', start: null, changes: ['a'], now: ['a'], tasks: 0, after: ['a'] },
    { name: 'a new choice: marked at once, the old one keeps its mark until the frame is over', start: 'a', changes: ['b'], now: ['a', 'b'], tasks: 1, after: ['b'] },
    { name: 'several choices before the frame: one task, then the latest alone', start: 'a', changes: ['b', 'c'], now: ['a', 'b', 'c'], tasks: 1, after: ['c'] },
    { name: 'back to the first choice before the frame: it stays marked', start: 'a', changes: ['b', 'a'], now: ['a', 'b'], tasks: 1, after: ['a'] },
    { name: 'no choice: every mark goes at once', start: 'a', changes: ['b', null], now: [], tasks: 1, after: [] },
  ])('$name', async ({ start, changes, now, tasks, after }) => {
    const r = rig(start);
    for (const value of changes) {
      r.source.value = value;
      await nextTick();
    }
    expect(r.ids()).toEqual(now);
    expect(r.tasks).toHaveLength(tasks);
    r.runFrame();
    expect(r.ids()).toEqual(after);
  });

  it('a move after the frame waits for a frame of its own', async () => {
    const r = rig('a');
    r.source.value = 'b';
    await nextTick();
    r.runFrame();
    r.source.value = 'c';
    await nextTick();
    expect(r.ids()).toEqual(['b', 'c']);
    r.runFrame();
    expect(r.ids()).toEqual(['c']);
  });
});
