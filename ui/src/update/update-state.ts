// The update screen's state and the one function that applies what happens to it. Host events and the
// completions of pending commands interleave; whichever arrives last decides the phase.

import type { UpdateManifest } from '../host/types';

export const UPDATE_BAR_SEGMENTS = 24;
export const FALLBACK_NOTE = 'Leistungs- und Stabilitätsverbesserungen';

export type UpdatePhase = 'download' | 'notes' | 'error';

export interface UpdateViewState {
  pct: number;
  phase: UpdatePhase;
  errorText: string;
  /** Path of the downloaded file, as `update-ready` reported it. */
  tmpPath: string | null;
  /** Seconds a busy server asked the download to wait before it asks again; null while bytes flow. */
  waitSeconds: number | null;
}

export const INITIAL_UPDATE_STATE: UpdateViewState = {
  pct: 0,
  phase: 'download',
  errorText: '',
  tmpPath: null,
  waitSeconds: null,
};

export type UpdateChange =
  | { kind: 'progress'; pct: number }
  | { kind: 'waiting'; seconds: number }
  | { kind: 'downloaded'; tmpPath: string | null }
  | { kind: 'ready-to-install' }
  | { kind: 'failed'; text: string };

export function applyUpdateChange(state: UpdateViewState, change: UpdateChange): UpdateViewState {
  switch (change.kind) {
    case 'progress':
      return { ...state, pct: change.pct, waitSeconds: null };
    case 'waiting':
      return { ...state, waitSeconds: change.seconds };
    case 'downloaded':
      return { ...state, pct: 100, tmpPath: change.tmpPath, waitSeconds: null };
    case 'ready-to-install':
      return { ...state, phase: 'notes' };
    case 'failed':
      return { ...state, phase: 'error', errorText: change.text };
  }
}

/** Payload members of `update-progress` and `update-ready` that the screen reads. */
export interface ProgressPayload {
  pct: number;
}
export interface ReadyPayload {
  tmpPath: string;
}
export interface WaitPayload {
  seconds: number;
}

/** The status line of the screen: a busy server's wait reads as a wait, not as a failure. */
export function statusText(state: UpdateViewState, phaseText: string): string {
  if (state.phase === 'download' && state.waitSeconds !== null)
    return `Server ausgelastet, neuer Versuch in ${state.waitSeconds} s…`;
  return phaseText;
}

/** How many of the bar's segments a percentage lights: rounded to the nearest, halves up. */
export function litSegments(pct: number): number {
  return Math.floor((pct * UPDATE_BAR_SEGMENTS) / 100 + 0.5);
}

export function updateHeading(manifest: UpdateManifest | null | undefined): string {
  return manifest ? `Version ${manifest.version}` : 'Update';
}

/** The release notes in their order, duplicates kept; one general note when the manifest has none. */
export function releaseNotes(manifest: UpdateManifest | null | undefined): readonly string[] {
  const notes = manifest?.notes;
  return notes && notes.length > 0 ? notes : [FALLBACK_NOTE];
}

/** The text of a failed command or an `update-error`: the host sends text; anything else is shown as text too. */
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
