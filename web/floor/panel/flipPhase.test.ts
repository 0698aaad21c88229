import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFlipPhase, transitionTiming } from './flipPhase';

describe('transitionTiming', () => {
  it.each([
    { name: "the panel's flip", duration: '0.22s, 0.34s', delay: '0s', count: 2, longest: 340 },
    { name: 'milliseconds', duration: '220ms, 340ms', delay: '0ms, 0ms', count: 2, longest: 340 },
    { name: 'a delay makes the shorter one the longest', duration: '0.22s, 0.34s', delay: '0.2s, 0s', count: 2, longest: 420 },
    { name: 'delays repeat to the durations', duration: '1s, 2s, 3s', delay: '0.5s, 0s', count: 3, longest: 3500 },
    { name: 'no transition', duration: '0s', delay: '0s', count: 1, longest: 0 },
    { name: 'nothing computed', duration: '', delay: '', count: 0, longest: 0 },
  ])('$name', ({ duration, delay, count, longest }) => {
    expect(transitionTiming({ transitionDuration: duration, transitionDelay: delay })).toEqual({ count, longest });
  });
});

describe('startFlipPhase', () => {
  let face: HTMLElement;
  let child: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    face = document.createElement('div');
    face.className = 'panel-face panel-flip-leave-from panel-flip-leave-active';
    face.style.transitionProperty = 'opacity, transform';
    face.style.transitionDuration = '0.22s, 0.34s';
    child = face.appendChild(document.createElement('span'));
    document.body.appendChild(face);
  });
  afterEach(() => {
    face.remove();
    vi.useRealTimers();
  });
  const ended = (target: Element) => target.dispatchEvent(new Event('transitionend', { bubbles: true }));

  it('swaps the classes at once and ends with the last of its own transitions', () => {
    const done = vi.fn();
    startFlipPhase(face, 'panel-flip-leave-from', 'panel-flip-leave-to', done);
    expect([...face.classList]).toEqual(['panel-face', 'panel-flip-leave-active', 'panel-flip-leave-to']);
    ended(face);
    ended(child); // a child's transition is not the face's
    expect(done).not.toHaveBeenCalled();
    ended(face);
    expect(done).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    ended(face);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('ends after the longest transition and 1 ms when an end never comes', () => {
    const done = vi.fn();
    startFlipPhase(face, 'panel-flip-leave-from', 'panel-flip-leave-to', done);
    ended(face);
    vi.advanceTimersByTime(340);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(done).toHaveBeenCalledTimes(1);
    ended(face);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('ends at once when the face has no transition', () => {
    face.style.transitionDuration = '0s';
    const done = vi.fn();
    startFlipPhase(face, 'panel-flip-leave-from', 'panel-flip-leave-to', done);
    expect(done).toHaveBeenCalledTimes(1);
    expect(face.classList.contains('panel-flip-leave-to')).toBe(true);
  });
});
