import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import { HostContext } from '../host/context';
import { FakeHost, type CommandImpl } from '../host/fake-host';
import type { UpdateManifest } from '../host/types';
import { BootRouter } from './BootRouter';
import { UpdateView } from './UpdateView';

afterEach(cleanup);

const MANIFEST: UpdateManifest = {
  version: '0.2.0',
  date: '2026-03-01',
  notes: ['Schnellerer Start', 'Neue Bibliothek', 'Schnellerer Start'],
  download_url: 'http://127.0.0.1:9/dunekit.exe',
};
const TMP_PATH = '/opt/dunekit/dunekit_update.exe';
const UPDATE_EVENTS = ['update-progress', 'update-ready', 'update-error'];

/** A host on which every command of the update screen succeeds unless a test says otherwise. */
function updateHost(overrides: Record<string, CommandImpl> = {}): FakeHost {
  return new FakeHost({
    prepare_update_window: () => null,
    start_download: () => null,
    mark_downloaded: () => null,
    apply_update: () => null,
    skip_update_to_main: () => null,
    ...overrides,
  });
}

/** Lets pending command answers and the renders they cause complete. */
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

async function renderUpdate(host: FakeHost, manifest: UpdateManifest | null = MANIFEST) {
  let finished = 0;
  const view = render(
    <HostContext.Provider value={host}>
      <UpdateView manifest={manifest} onFinishedToMain={() => finished++} />
    </HostContext.Provider>,
  );
  await settle();
  return { ...view, finishedCount: () => finished };
}

const emit = (host: FakeHost, event: string, payload: unknown) => act(() => host.emit(event, payload));

function litCount(container: Element): number {
  return container.querySelectorAll('.seg-bars span.on').length;
}

function commandArgs(host: FakeHost): [string, Record<string, unknown>][] {
  return host.calls.flatMap((call) => (call.kind === 'command' ? [[call.command, call.args]] : []));
}

async function reachNotes(host: FakeHost) {
  await emit(host, 'update-ready', { tmpPath: TMP_PATH, manifest: MANIFEST });
  await settle();
}

describe('UpdateView start', () => {
  it('subscribes to the four events before preparing the window and starting the download', async () => {
    const host = updateHost();
    await renderUpdate(host);
    const order = host.calls.map((call) =>
      call.kind === 'command'
        ? call.command
        : call.kind === 'window'
          ? call.op
          : `${call.kind} ${call.event}`,
    );
    expect(order).toEqual([
      'listen update-progress',
      'listen update-wait',
      'listen update-ready',
      'listen update-error',
      'prepare_update_window',
      'start_download',
    ]);
  });

  it('shows the download phase: heading, status, 24 unlit segments and 0%', async () => {
    const host = updateHost();
    const { container } = await renderUpdate(host);
    expect(container.querySelector('.update-eyebrow')!.textContent).toBe('DuneKIT Update');
    expect(screen.getByRole('heading').textContent).toBe('Version 0.2.0');
    expect(container.querySelector('p.muted')!.textContent).toBe('Update wird geladen…');
    const bar = container.querySelector('.seg-bars')!;
    expect(bar.getAttribute('aria-hidden')).toBe('true');
    expect(bar.querySelectorAll('span')).toHaveLength(24);
    expect(litCount(container)).toBe(0);
    expect(container.querySelector('.pct')!.textContent).toBe('0%');
  });

  it.each<{ name: string; overrides: Record<string, CommandImpl>; text: string; commands: string[] }>([
    {
      name: 'preparing the window fails',
      overrides: { prepare_update_window: () => Promise.reject('main window missing') },
      text: 'main window missing',
      commands: ['prepare_update_window'],
    },
    {
      name: 'starting the download fails',
      overrides: {
        start_download: () => {
          throw 'Kein Update ausstehend';
        },
      },
      text: 'Kein Update ausstehend',
      commands: ['prepare_update_window', 'start_download'],
    },
  ])('$name → error phase with the host text', async ({ overrides, text, commands }) => {
    const host = updateHost(overrides);
    const { container } = await renderUpdate(host);
    expect(host.commandsCalled()).toEqual(commands);
    expect(container.querySelector('p.muted')!.textContent).toBe('Update fehlgeschlagen.');
    expect(container.querySelector('.error-text')!.textContent).toBe(text);
    expect(container.querySelector('.seg-bars')).toBeNull();
    expect(screen.getByRole('button', { name: 'Weiter ohne Update' }).className).toBe('cta');
  });
});

describe('UpdateView download', () => {
  it('shows each progress value at once, without smoothing or a check that it grows', async () => {
    const host = updateHost();
    const { container } = await renderUpdate(host);
    const seen: [string, number][] = [];
    for (const pct of [3, 37, 20, 98]) {
      await emit(host, 'update-progress', { pct, loaded: pct * 10, total: 1000 });
      seen.push([container.querySelector('.pct')!.textContent!, litCount(container)]);
    }
    expect(seen).toEqual([
      ['3%', 1],
      ['37%', 9],
      ['20%', 5],
      ['98%', 24],
    ]);
  });

  it('shows the wait a busy server asks for in the status line with the bar where it stood, until bytes flow again', async () => {
    const host = updateHost();
    const { container } = await renderUpdate(host);
    await emit(host, 'update-progress', { pct: 40, loaded: 40, total: 100 });
    await emit(host, 'update-wait', { seconds: 7 });
    expect(container.querySelector('.muted')!.textContent).toBe('Server ausgelastet, neuer Versuch in 7 s…');
    expect(container.querySelector('.pct')!.textContent).toBe('40%');
    expect(container.querySelector('.error-text')).toBeNull();
    await emit(host, 'update-progress', { pct: 41, loaded: 41, total: 100 });
    expect(container.querySelector('.muted')!.textContent).toBe('Update wird geladen…');
  });

  it('on ready fills the bar, reports the file, and shows the notes once that call settled', async () => {
    let answerMark: (value: null) => void = () => {};
    const host = updateHost({ mark_downloaded: () => new Promise((resolve) => (answerMark = resolve)) });
    const { container } = await renderUpdate(host);
    await emit(host, 'update-progress', { pct: 40, loaded: 40, total: 100 });

    await emit(host, 'update-ready', { tmpPath: TMP_PATH, manifest: MANIFEST });
    expect(container.querySelector('.pct')!.textContent).toBe('100%');
    expect(litCount(container)).toBe(24);
    expect(commandArgs(host).at(-1)).toEqual(['mark_downloaded', { tmpPath: TMP_PATH }]);
    expect(container.querySelector('.notes')).toBeNull();

    await act(() => answerMark(null));
    await settle();
    expect(container.querySelector('p.muted')!.textContent).toBe('Bereit zur Installation.');
    expect(container.querySelector('.seg-bars')).toBeNull();
    expect([...container.querySelectorAll('ul.notes li')].map((item) => item.textContent)).toEqual(
      MANIFEST.notes,
    );
  });

  it('shows the notes even when reporting the file fails', async () => {
    const host = updateHost({ mark_downloaded: () => Promise.reject('Schreiben: no space') });
    const { container } = await renderUpdate(host);
    await reachNotes(host);
    expect(container.querySelector('.notes')).not.toBeNull();
    expect(container.querySelector('.error-text')).toBeNull();
  });

  it('shows the general note and the heading "Update" without a manifest', async () => {
    const host = updateHost();
    const { container } = await renderUpdate(host, null);
    await reachNotes(host);
    expect(screen.getByRole('heading').textContent).toBe('Update');
    expect([...container.querySelectorAll('ul.notes li')].map((item) => item.textContent)).toEqual([
      'Leistungs- und Stabilitätsverbesserungen',
    ]);
  });

  it.each([
    { name: 'an error after ready', events: ['ready', 'error'], phase: 'Update fehlgeschlagen.' },
    { name: 'ready after an error', events: ['error', 'ready'], phase: 'Bereit zur Installation.' },
  ])('the last of the events decides the phase: $name', async ({ events, phase }) => {
    const host = updateHost();
    const { container } = await renderUpdate(host);
    for (const event of events) {
      if (event === 'ready') await reachNotes(host);
      else await emit(host, 'update-error', 'Download zu klein');
    }
    expect(container.querySelector('p.muted')!.textContent).toBe(phase);
  });

  it('shows an error text as plain text, never as markup', async () => {
    const host = updateHost();
    const { container } = await renderUpdate(host);
    const text = 'Download: <img src=x onerror="window.hit=1"><b>fett</b> & mehr';
    await emit(host, 'update-error', text);
    const shown = container.querySelector('.error-text')!;
    expect(shown.textContent).toBe(text);
    expect(shown.children).toHaveLength(0);
  });
});

describe('UpdateView install', () => {
  it.each([
    { label: 'Installieren & Neustart', buttonClass: 'cta', hideNotes: false },
    { label: 'Installieren (Notes aus)', buttonClass: 'ghost', hideNotes: true },
  ])('"$label" repeats mark_downloaded, then apply_update with hideNotes $hideNotes, once', async (row) => {
    const host = updateHost();
    await renderUpdate(host);
    await reachNotes(host);
    const before = commandArgs(host).length;

    const button = screen.getByRole('button', { name: row.label }) as HTMLButtonElement;
    expect(button.className).toBe(row.buttonClass);
    fireEvent.click(button);
    fireEvent.click(button); // a double click, before the page has re-rendered
    await settle();
    // The host is ending the program: both buttons stay disabled, further presses start nothing.
    const buttons = screen.getAllByRole('button', { name: /^Installieren/ }) as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
    fireEvent.click(screen.getByRole('button', { name: 'Installieren & Neustart' }));
    fireEvent.click(screen.getByRole('button', { name: 'Installieren (Notes aus)' }));
    await settle();

    expect(commandArgs(host).slice(before)).toEqual([
      ['mark_downloaded', { tmpPath: TMP_PATH }],
      ['apply_update', { hideNotes: row.hideNotes }],
    ]);
  });

  it('disables both buttons while the install is pending', async () => {
    let fail: (reason: unknown) => void = () => {};
    const host = updateHost({
      apply_update: () =>
        new Promise((_, reject) => {
          fail = reject;
        }),
    });
    const { container } = await renderUpdate(host);
    await reachNotes(host);
    fireEvent.click(screen.getByRole('button', { name: 'Installieren (Notes aus)' }));
    await settle();
    const buttons = screen.getAllByRole('button', { name: /^Installieren/ }) as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);

    await act(() => fail('Keine Update-Datei'));
    await settle();
    expect(container.querySelector('.error-text')!.textContent).toBe('Keine Update-Datei');
  });

  it.each([
    {
      name: 'reporting the file again fails',
      overrides: (): Record<string, CommandImpl> => {
        let calls = 0;
        return { mark_downloaded: () => (++calls > 1 ? Promise.reject('Keine Update-Datei') : null) };
      },
      text: 'Keine Update-Datei',
      lastCommand: 'mark_downloaded',
    },
    {
      name: 'applying fails',
      overrides: (): Record<string, CommandImpl> => ({
        apply_update: () => Promise.reject('Schreiben: permission denied'),
      }),
      text: 'Schreiben: permission denied',
      lastCommand: 'apply_update',
    },
  ])('$name → error phase with the host text', async ({ overrides, text, lastCommand }) => {
    const host = updateHost(overrides());
    const { container } = await renderUpdate(host);
    await reachNotes(host);
    fireEvent.click(screen.getByRole('button', { name: 'Installieren & Neustart' }));
    await settle();
    expect(host.commandsCalled().at(-1)).toBe(lastCommand);
    expect(container.querySelector('p.muted')!.textContent).toBe('Update fehlgeschlagen.');
    expect(container.querySelector('.error-text')!.textContent).toBe(text);
  });
});

describe('UpdateView continue without update', () => {
  it.each([
    { name: 'skip succeeds', skip: () => null },
    { name: 'skip fails', skip: () => Promise.reject('main window missing') },
  ])('$name → the launcher replaces the update screen, events unsubscribed', async ({ skip }) => {
    const host = updateHost({
      get_boot_state: () => ({ mode: 'update', version: '0.1.1', manifest: MANIFEST }),
      prepare_update_window: () => Promise.reject('main window missing'),
      skip_update_to_main: skip,
    });
    const { container } = render(
      <HostContext.Provider value={host}>
        <BootRouter />
      </HostContext.Provider>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Weiter ohne Update' }));
    await settle();

    expect(host.commandsCalled()).toEqual(['get_boot_state', 'prepare_update_window', 'skip_update_to_main']);
    expect(container.querySelector('.update-app')).toBeNull();
    expect(container.querySelector('.epic')).not.toBeNull();
    expect(UPDATE_EVENTS.map((event) => host.listenerCount(event))).toEqual([0, 0, 0]);
  });

  it('waits for skip_update_to_main to settle before leaving', async () => {
    let answerSkip: (value: null) => void = () => {};
    const host = updateHost({
      start_download: () => Promise.reject('Kein Update ausstehend'),
      skip_update_to_main: () => new Promise((resolve) => (answerSkip = resolve)),
    });
    const { finishedCount } = await renderUpdate(host);
    fireEvent.click(screen.getByRole('button', { name: 'Weiter ohne Update' }));
    await settle();
    expect(finishedCount()).toBe(0);
    await act(() => answerSkip(null));
    await settle();
    expect(finishedCount()).toBe(1);
  });

  it('empties the screen before it asks for the launcher shape', async () => {
    let shownWhenAsked: string[] | null = null;
    const host = updateHost({
      start_download: () => Promise.reject('Kein Update ausstehend'),
      skip_update_to_main: () => {
        shownWhenAsked = [...container.querySelectorAll('.topbar, .glass-card, button')].map(
          (e) => e.className,
        );
        return null;
      },
    });
    const { container, finishedCount } = await renderUpdate(host);
    fireEvent.click(screen.getByRole('button', { name: 'Weiter ohne Update' }));
    await settle();
    expect(shownWhenAsked).toEqual([]);
    expect(host.commandsCalled().filter((name) => name === 'skip_update_to_main')).toHaveLength(1);
    expect(finishedCount()).toBe(1);
  });

  it('unsubscribes from all three events when removed', async () => {
    const host = updateHost();
    const { unmount } = await renderUpdate(host);
    expect(UPDATE_EVENTS.map((event) => host.listenerCount(event))).toEqual([1, 1, 1]);
    unmount();
    expect(UPDATE_EVENTS.map((event) => host.listenerCount(event))).toEqual([0, 0, 0]);
  });
});

describe('UpdateView for assistive technology', () => {
  it('exposes the percentage as a progress bar with a German name and each value as it comes', async () => {
    const host = updateHost();
    await renderUpdate(host);
    const bar = screen.getByRole('progressbar', { name: 'Download-Fortschritt' });
    expect(bar.className).toBe('pct');
    const value = () =>
      ['aria-valuemin', 'aria-valuenow', 'aria-valuemax'].map((name) => bar.getAttribute(name));
    expect(value()).toEqual(['0', '0', '100']);
    for (const pct of [37, 20]) {
      await emit(host, 'update-progress', { pct, loaded: pct, total: 100 });
      expect([...value(), bar.textContent]).toEqual(['0', String(pct), '100', `${pct}%`]);
    }
  });

  it('gives the status line a live role and keeps it one element through the phases', async () => {
    const host = updateHost();
    await renderUpdate(host);
    const status = screen.getByRole('status');
    expect([status.tagName, status.className, status.textContent]).toEqual([
      'P',
      'muted',
      'Update wird geladen…',
    ]);
    await reachNotes(host);
    expect(screen.getByRole('status')).toBe(status);
    expect(status.textContent).toBe('Bereit zur Installation.');
    await emit(host, 'update-error', 'Download zu klein');
    expect(screen.getByRole('status')).toBe(status);
    expect(status.textContent).toBe('Update fehlgeschlagen.');
  });

  it('lists the notes with the list role the style would take away', async () => {
    const host = updateHost();
    await renderUpdate(host);
    await reachNotes(host);
    const list = screen.getByRole('list');
    // Named outright: the web view drops the list role of a list without markers.
    expect([list.className, list.getAttribute('role')]).toEqual(['notes', 'list']);
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(MANIFEST.notes);
  });

  /** Every focus the page asks for, with whether the ring is asked to show. */
  function recordFocus() {
    const moves: [string, boolean | undefined][] = [];
    const original = HTMLElement.prototype.focus;
    HTMLElement.prototype.focus = function (this: HTMLElement, options?: FocusOptions) {
      moves.push([this.textContent ?? '', (options as { focusVisible?: boolean } | undefined)?.focusVisible]);
      original.call(this, options);
    };
    return { moves, restore: () => (HTMLElement.prototype.focus = original) };
  }

  it.each<{ name: string; steps: (host: FakeHost) => Promise<void>; focused: string; ring: boolean }>([
    { name: 'the download runs', steps: async () => {}, focused: 'Version 0.2.0', ring: false },
    { name: 'the notes are shown', steps: reachNotes, focused: 'Installieren & Neustart', ring: true },
    {
      name: 'the download failed',
      steps: (host) => emit(host, 'update-error', 'Download zu klein'),
      focused: 'Weiter ohne Update',
      ring: true,
    },
    {
      name: 'the install failed',
      steps: async (host) => {
        host.on('apply_update', () => Promise.reject('Keine Update-Datei'));
        await reachNotes(host);
        fireEvent.click(screen.getByRole('button', { name: 'Installieren (Notes aus)' }));
        await settle();
      },
      focused: 'Weiter ohne Update',
      ring: true,
    },
    {
      name: 'the notes came after a failure',
      steps: async (host) => {
        await emit(host, 'update-error', 'Download zu klein');
        await reachNotes(host);
      },
      focused: 'Installieren & Neustart',
      ring: true,
    },
  ])('puts the focus on the next step when $name', async ({ steps, focused, ring }) => {
    const focus = recordFocus();
    try {
      const host = updateHost();
      await renderUpdate(host);
      await steps(host);
      expect(document.activeElement!.textContent).toBe(focused);
      expect(focus.moves.at(-1)).toEqual([focused, ring]);
    } finally {
      focus.restore();
    }
  });

  it('opens with the focus on the heading, which is no Tab stop', async () => {
    await renderUpdate(updateHost());
    const heading = screen.getByRole('heading');
    expect(document.activeElement).toBe(heading);
    expect(heading.tabIndex).toBe(-1);
  });

  it('describes "Weiter ohne Update" by the error text, so the reader says why', async () => {
    const host = updateHost();
    const { container } = await renderUpdate(host);
    await emit(host, 'update-error', 'Lesen: connection reset');
    const button = screen.getByRole('button', { name: 'Weiter ohne Update' });
    const described = button
      .getAttribute('aria-describedby')!
      .split(' ')
      .map((id) => document.getElementById(id));
    expect(described).toEqual([container.querySelector('.error-text')]);
    expect(described[0]!.textContent).toBe('Lesen: connection reset');
  });
});
