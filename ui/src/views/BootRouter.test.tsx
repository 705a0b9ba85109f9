import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { HostContext } from '../host/context';
import { FakeHost } from '../host/fake-host';
import { BootRouter } from './BootRouter';
import { SPLASH_DURATION_MS } from './SplashView';

// The routed screens are stood in for by markers that show what the router handed them.
vi.mock('./UpdateView', () => ({
  UpdateView: ({ manifest }: { manifest: unknown }) => (
    <div class="update-root" data-manifest={JSON.stringify(manifest)} />
  ),
}));
vi.mock('./LauncherView', () => ({ LauncherView: () => <div class="launcher-root" /> }));

/** Moves the fake clock and lets the promises it settles run. */
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function mount(host: FakeHost) {
  return render(
    <HostContext.Provider value={host}>
      <BootRouter />
    </HostContext.Provider>,
  );
}

const manifest = { version: '0.2.0', date: '', notes: [], download_url: 'https://example.test/x.exe' };

describe('BootRouter', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('shows the blank view until the boot state arrives', () => {
    const host = new FakeHost({ get_boot_state: () => new Promise(() => {}) });
    const { container } = mount(host);
    expect(container.querySelector('.boot-blank')).not.toBeNull();
    expect(host.commandsCalled()).toEqual(['get_boot_state']);
  });

  it.each([
    {
      name: 'mode update',
      answer: () => ({ mode: 'update', version: '0.1.1', manifest }),
      view: '.update-root',
    },
    {
      name: 'mode update without a manifest',
      answer: () => ({ mode: 'update', manifest: null }),
      view: '.update-root',
    },
    {
      name: 'mode splash',
      answer: () => ({ mode: 'splash', version: '0.1.1', manifest: null }),
      view: '.splash',
    },
    { name: 'mode splash with a manifest', answer: () => ({ mode: 'splash', manifest }), view: '.splash' },
    { name: 'an unknown mode', answer: () => ({ mode: 'Update', manifest }), view: '.splash' },
    {
      name: 'a failed call',
      answer: () => {
        throw 'state not managed';
      },
      view: '.splash',
    },
  ])('opens the right view for $name', async ({ answer, view }) => {
    const { container } = mount(new FakeHost({ get_boot_state: answer }));
    await advance(0);
    expect(container.querySelector(view)).not.toBeNull();
    expect(container.querySelector('.boot-blank')).toBeNull();
  });

  it('hands the manifest to the update view unchanged', async () => {
    const { container } = mount(new FakeHost({ get_boot_state: () => ({ mode: 'update', manifest }) }));
    await advance(0);
    expect(JSON.parse(container.querySelector('.update-root')!.getAttribute('data-manifest')!)).toEqual(
      manifest,
    );
  });

  it('drops an answer that arrives after unmounting', async () => {
    let answer!: (state: unknown) => void;
    const host = new FakeHost({ get_boot_state: () => new Promise((resolve) => (answer = resolve)) });
    const { unmount } = mount(host);
    unmount();
    answer({ mode: 'splash' });
    await advance(0);
    await advance(SPLASH_DURATION_MS * 2);
    expect(host.commandsCalled()).toEqual(['get_boot_state']);
  });

  it('keeps the splash timer running when the router renders again', async () => {
    const host = new FakeHost({
      get_boot_state: () => ({ mode: 'splash', manifest: null }),
      splash_done: () => null,
    });
    const { container, rerender } = mount(host);
    await advance(0);
    await advance(2000);
    rerender(
      <HostContext.Provider value={host}>
        <BootRouter />
      </HostContext.Provider>,
    );
    await advance(SPLASH_DURATION_MS - 2000);
    expect(host.commandsCalled()).toEqual(['get_boot_state', 'splash_done']);
    expect(container.querySelector('.launcher-root')).not.toBeNull();
  });

  it('moves from the splash to the launcher after splash_done, and never leaves the launcher', async () => {
    const host = new FakeHost({
      get_boot_state: () => ({ mode: 'splash', manifest: null }),
      splash_done: () => null,
    });
    const { container } = mount(host);
    await advance(0);
    await advance(SPLASH_DURATION_MS);
    expect(container.querySelector('.launcher-root')).not.toBeNull();
    await advance(SPLASH_DURATION_MS * 3);
    expect(container.querySelector('.launcher-root')).not.toBeNull();
    expect(host.commandsCalled()).toEqual(['get_boot_state', 'splash_done']);
  });
});
