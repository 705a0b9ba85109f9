import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { HostContext } from '../host/context';
import { FakeHost } from '../host/fake-host';
import { SPLASH_DURATION_MS, SplashView } from './SplashView';

/** Moves the fake clock and lets the promises it settles run. */
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function mount(host: FakeHost, onDone: () => void) {
  return render(
    <HostContext.Provider value={host}>
      <SplashView onDone={onDone} />
    </HostContext.Provider>,
  );
}

describe('SplashView', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('puts the focus on the logo when shown, so a screen reader says the program name', () => {
    mount(new FakeHost({ splash_done: () => null }), vi.fn());
    const logo = document.activeElement as HTMLImageElement;
    expect([logo.tagName, logo.className, logo.alt, logo.tabIndex]).toEqual([
      'IMG',
      'splash-logo',
      'DuneKIT',
      -1,
    ]);
  });

  it('calls splash_done exactly once after 3400 ms, then onDone', async () => {
    const host = new FakeHost({ splash_done: () => null });
    const onDone = vi.fn();
    mount(host, onDone);
    await advance(SPLASH_DURATION_MS - 1);
    expect(host.commandsCalled()).toEqual([]);
    await advance(1);
    expect(host.commandsCalled()).toEqual(['splash_done']);
    expect(onDone).toHaveBeenCalledTimes(1);
    await advance(SPLASH_DURATION_MS * 3);
    expect(host.commandsCalled()).toEqual(['splash_done']);
  });

  it.each([
    { hook: 150, after: 150 },
    { hook: 0, after: 0 },
    { hook: -1, after: SPLASH_DURATION_MS },
    { hook: '150', after: SPLASH_DURATION_MS },
  ])('takes a test build’s splash time $hook as $after ms', async ({ hook, after }) => {
    const hooks = globalThis as { dunekitSplashMs?: unknown };
    hooks.dunekitSplashMs = hook;
    try {
      const host = new FakeHost({ splash_done: () => null });
      mount(host, vi.fn());
      if (after > 0) {
        await advance(after - 1);
        expect(host.commandsCalled()).toEqual([]);
      }
      await advance(1);
      expect(host.commandsCalled()).toEqual(['splash_done']);
    } finally {
      delete hooks.dunekitSplashMs;
    }
  });

  it('calls onDone only once splash_done has settled, also when it fails', async () => {
    let settle!: () => void;
    const host = new FakeHost({
      splash_done: () => new Promise((_, reject) => (settle = () => reject('main window missing'))),
    });
    const onDone = vi.fn();
    mount(host, onDone);
    await advance(SPLASH_DURATION_MS);
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => settle());
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('does not restart its timer when re-rendered with the same callback', async () => {
    const host = new FakeHost({ splash_done: () => null });
    const onDone = vi.fn();
    const { rerender } = mount(host, onDone);
    await advance(2000);
    rerender(
      <HostContext.Provider value={host}>
        <SplashView onDone={onDone} />
      </HostContext.Provider>,
    );
    await advance(SPLASH_DURATION_MS - 2000);
    expect(host.commandsCalled()).toEqual(['splash_done']);
  });

  it('cancels its timer when removed early', async () => {
    const host = new FakeHost({ splash_done: () => null });
    const { unmount } = mount(host, vi.fn());
    await advance(1000);
    unmount();
    await advance(SPLASH_DURATION_MS);
    expect(host.commandsCalled()).toEqual([]);
  });

  it.each([
    { target: '.splash', button: 0, drags: true },
    { target: '.splash-logo', button: 0, drags: true },
    { target: '.splash-brand', button: 0, drags: true },
    { target: '.splash-bar i', button: 0, drags: true },
    { target: '.splash', button: 1, drags: false },
    { target: '.splash-logo', button: 2, drags: false },
  ])('button $button on $target drags: $drags', ({ target, button, drags }) => {
    const host = new FakeHost();
    const { container } = mount(host, vi.fn());
    fireEvent.mouseDown(container.querySelector(target)!, { button });
    expect(host.windowOps()).toEqual(drags ? ['startDragging'] : []);
  });

  it('has no double-click action', () => {
    const host = new FakeHost();
    const { container } = mount(host, vi.fn());
    fireEvent.dblClick(container.querySelector('.splash')!);
    expect(host.windowOps()).toEqual([]);
  });

  it('draws the logo, the brand and the bar', () => {
    const { container } = mount(new FakeHost(), vi.fn());
    const logo = container.querySelector<HTMLImageElement>('img.splash-logo')!;
    expect(logo.getAttribute('src')).toBe('/logo_clear.png');
    expect(logo.alt).toBe('DuneKIT');
    expect(logo.getAttribute('draggable')).toBe('false');
    expect(container.querySelector('.splash-brand')!.textContent).toBe('DUNEKIT');
    expect(container.querySelector('.splash-bar > i')).not.toBeNull();
    expect(container.querySelector('.splash > .splash-glow')).not.toBeNull();
  });
});
