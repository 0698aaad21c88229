import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { startFlipPhase } from './flipPhase';

// The engine's side (the transitions a class swap starts) is stood in for here; the page tests
// (tests/e2e/panel.test.ts, tests/desktop/floor-page.test.ts) watch real ones.
function deferred() {
  let resolve!: () => void;
  let reject!: (e: Error) => void;
  const finished = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { finished, resolve, reject };
}

describe('startFlipPhase', () => {
  let face: HTMLElement;
  beforeEach(() => {
    face = document.createElement('div');
    face.className = 'panel-face panel-flip-enter-from panel-flip-enter-active';
    document.body.appendChild(face);
  });
  afterEach(() => face.remove());
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('swaps the classes at once and ends when every transition of the face has finished or been cancelled', async () => {
    const opacity = { transitionProperty: 'opacity', ...deferred() };
    const transform = { transitionProperty: 'transform', ...deferred() };
    const other = { animationName: 'pulse', ...deferred() }; // not a transition: not waited for
    let classesAtStart = '';
    face.getAnimations = () => ((classesAtStart = face.className), [opacity, transform, other] as unknown as Animation[]);
    const done = vi.fn();
    startFlipPhase(face, 'panel-flip-enter-from', 'panel-flip-enter-to', done);
    expect(classesAtStart).toBe('panel-face panel-flip-enter-active panel-flip-enter-to');
    opacity.resolve();
    await settle();
    expect(done).not.toHaveBeenCalled();
    transform.reject(new Error('cancelled'));
    await settle();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('ends at once when the swap starts no transition', () => {
    face.getAnimations = () => [];
    const done = vi.fn();
    startFlipPhase(face, 'panel-flip-enter-from', 'panel-flip-enter-to', done);
    expect(done).toHaveBeenCalledTimes(1);
    expect([...face.classList]).toEqual(['panel-face', 'panel-flip-enter-active', 'panel-flip-enter-to']);
  });
});
