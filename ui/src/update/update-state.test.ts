import { describe, expect, it } from 'vitest';

import type { UpdateManifest } from '../host/types';
import {
  applyUpdateChange,
  failureText,
  FALLBACK_NOTE,
  INITIAL_UPDATE_STATE,
  litSegments,
  releaseNotes,
  statusText,
  updateHeading,
} from './update-state';

const manifest = (notes: string[]): UpdateManifest => ({
  version: '0.2.0',
  date: '2026-01-01',
  notes,
  download_url: '',
});

describe('litSegments', () => {
  it.each([
    [0, 0],
    [2, 0],
    [3, 1],
    [37, 9],
    [50, 12],
    [98, 24],
    [100, 24],
  ])('%i%% lights %i of 24', (pct, lit) => {
    expect(litSegments(pct)).toBe(lit);
  });
});

describe('heading and notes', () => {
  it.each([
    { name: 'no manifest', manifest: null, heading: 'Update', notes: [FALLBACK_NOTE] },
    { name: 'absent manifest', manifest: undefined, heading: 'Update', notes: [FALLBACK_NOTE] },
    { name: 'empty notes', manifest: manifest([]), heading: 'Version 0.2.0', notes: [FALLBACK_NOTE] },
    {
      name: 'no notes member',
      manifest: { version: '0.2.0' } as UpdateManifest,
      heading: 'Version 0.2.0',
      notes: [FALLBACK_NOTE],
    },
    {
      name: 'notes in order, duplicates kept',
      manifest: manifest(['b', 'a', 'b']),
      heading: 'Version 0.2.0',
      notes: ['b', 'a', 'b'],
    },
  ])('$name', ({ manifest, heading, notes }) => {
    expect(updateHeading(manifest)).toBe(heading);
    expect(releaseNotes(manifest)).toEqual(notes);
  });
});

describe('applyUpdateChange', () => {
  it('takes every progress value as it comes, also a smaller one and in any phase', () => {
    let state = applyUpdateChange(INITIAL_UPDATE_STATE, { kind: 'progress', pct: 60 });
    state = applyUpdateChange(state, { kind: 'progress', pct: 40 });
    expect(state.pct).toBe(40);
    state = applyUpdateChange(state, { kind: 'failed', text: 'x' });
    state = applyUpdateChange(state, { kind: 'progress', pct: 70 });
    expect(state).toEqual({ pct: 70, phase: 'error', errorText: 'x', tmpPath: null, waitSeconds: null });
  });

  it('completes the bar when the download is reported finished, before the notes are shown', () => {
    const state = applyUpdateChange(INITIAL_UPDATE_STATE, { kind: 'downloaded', tmpPath: '/t/u.exe' });
    expect(state).toEqual({
      pct: 100,
      phase: 'download',
      errorText: '',
      tmpPath: '/t/u.exe',
      waitSeconds: null,
    });
  });

  it('shows a busy server as a wait that the next bytes end, with the bar where it stood', () => {
    let state = applyUpdateChange(INITIAL_UPDATE_STATE, { kind: 'progress', pct: 30 });
    state = applyUpdateChange(state, { kind: 'waiting', seconds: 5 });
    expect(state.pct).toBe(30);
    expect(state.phase).toBe('download');
    expect(statusText(state, 'Update wird geladen…')).toBe('Server ausgelastet, neuer Versuch in 5 s…');
    state = applyUpdateChange(state, { kind: 'progress', pct: 31 });
    expect(statusText(state, 'Update wird geladen…')).toBe('Update wird geladen…');
  });

  it('shows a failure after a wait as the failure', () => {
    let state = applyUpdateChange(INITIAL_UPDATE_STATE, { kind: 'waiting', seconds: 5 });
    state = applyUpdateChange(state, { kind: 'failed', text: 'Download: busy' });
    expect(statusText(state, 'Update fehlgeschlagen.')).toBe('Update fehlgeschlagen.');
  });
});

describe('failureText', () => {
  it.each([
    { reason: 'Keine Update-Datei', text: 'Keine Update-Datei' },
    { reason: new Error('bridge gone'), text: 'bridge gone' },
    { reason: 42, text: '42' },
  ])('$text', ({ reason, text }) => {
    expect(failureText(reason)).toBe(text);
  });
});
