import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';

import { TitleBar } from '../chrome/TitleBar';
import { FocusRing, focusWithoutScroll } from '../focus/focus';
import { useHost } from '../host/context';
import type { UpdateManifest } from '../host/types';
import { DownloadBar } from '../update/DownloadBar';
import {
  applyUpdateChange,
  failureText,
  INITIAL_UPDATE_STATE,
  releaseNotes,
  statusText,
  updateHeading,
  type ProgressPayload,
  type ReadyPayload,
  type UpdatePhase,
  type WaitPayload,
} from '../update/update-state';

const STATUS_TEXT: Record<UpdatePhase, string> = {
  download: 'Update wird geladen…',
  notes: 'Bereit zur Installation.',
  error: 'Update fehlgeschlagen.',
};

interface UpdateViewProps {
  manifest: UpdateManifest | null;
  onFinishedToMain: () => void;
}

/** The screen of a start with a pending update: download with progress, release notes, install or skip. */
export function UpdateView({ manifest, onFinishedToMain }: UpdateViewProps) {
  const host = useHost();
  const [state, dispatch] = useReducer(applyUpdateChange, INITIAL_UPDATE_STATE);
  // One install at a time: a second press while the host swaps the program would start a second swap.
  const installing = useRef(false);
  const [installPending, setInstallPending] = useState(false);

  // Each phase puts the focus on what comes next: the heading while the download runs (no control, so no ring),
  // then the install button, or the one way forward after a failure, both ringed. A screen reader reads out
  // what takes the focus; a live status line alone is not announced by the web view.
  const heading = useRef<HTMLHeadingElement>(null);
  const installButton = useRef<HTMLButtonElement>(null);
  const continueButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const target = { download: heading, notes: installButton, error: continueButton }[state.phase];
    focusWithoutScroll(target.current, state.phase === 'download' ? FocusRing.Hidden : FocusRing.Shown);
  }, [state.phase]);

  useEffect(() => {
    const fail = (reason: unknown) => dispatch({ kind: 'failed', text: failureText(reason) });
    // Subscribed before the download starts, so none of its events can be missed.
    const unlisteners = [
      host.listen<ProgressPayload>('update-progress', ({ pct }) => dispatch({ kind: 'progress', pct })),
      host.listen<WaitPayload>('update-wait', ({ seconds }) => dispatch({ kind: 'waiting', seconds })),
      host.listen<ReadyPayload>('update-ready', async ({ tmpPath }) => {
        dispatch({ kind: 'downloaded', tmpPath });
        try {
          await host.invoke('mark_downloaded', { tmpPath });
        } catch {
          // Install repeats the call and reports its failure there.
        }
        dispatch({ kind: 'ready-to-install' });
      }),
      host.listen<unknown>('update-error', fail),
    ];
    host
      .invoke('prepare_update_window')
      .then(() => host.invoke('start_download'))
      .catch(fail);
    return () => unlisteners.forEach((unlisten) => unlisten());
  }, [host]);

  const install = async (hideNotes: boolean) => {
    if (installing.current) return;
    installing.current = true;
    setInstallPending(true);
    try {
      if (state.tmpPath !== null) await host.invoke('mark_downloaded', { tmpPath: state.tmpPath });
      await host.invoke('apply_update', { hideNotes });
      // On success the host ends the program and the new version starts; the buttons stay disabled.
    } catch (reason) {
      installing.current = false;
      setInstallPending(false);
      dispatch({ kind: 'failed', text: failureText(reason) });
    }
  };

  // Continuing without the update empties the screen first and only then asks for the launcher's shape: the
  // window grows to the launcher's size at once, and on a slow machine it would otherwise show this screen
  // laid out anew at that size (its white button and title bar moved) before the launcher replaces it.
  const [leaving, setLeaving] = useState(false);
  const left = useRef(false);
  useLayoutEffect(() => {
    if (!leaving || left.current) return;
    left.current = true;
    // A failure is ignored: the launcher is shown anyway.
    host.invoke('skip_update_to_main').then(onFinishedToMain, onFinishedToMain);
  }, [leaving, host, onFinishedToMain]);

  if (leaving) return <div class="update-app" />;

  return (
    <div class="update-app">
      <TitleBar />
      <div class="update-body">
        <div class="glass-card">
          <div class="update-eyebrow">DuneKIT Update</div>
          <h1 ref={heading} tabIndex={-1}>
            {updateHeading(manifest)}
          </h1>
          <p class="muted" role="status">
            {statusText(state, STATUS_TEXT[state.phase])}
          </p>
          {state.phase === 'download' && <DownloadBar pct={state.pct} />}
          {state.phase === 'notes' && (
            <>
              {/* The style takes the list markers away, and with them the web view's list role. */}
              <ul class="notes" role="list">
                {releaseNotes(manifest).map((note, index) => (
                  <li key={index}>{note}</li>
                ))}
              </ul>
              <div class="row">
                <button
                  ref={installButton}
                  type="button"
                  class="cta"
                  disabled={installPending}
                  onClick={() => install(false)}
                >
                  Installieren & Neustart
                </button>
                <button type="button" class="ghost" disabled={installPending} onClick={() => install(true)}>
                  Installieren (Notes aus)
                </button>
              </div>
            </>
          )}
          {state.phase === 'error' && (
            <>
              <p class="error-text" id="update-error-text">
                {state.errorText}
              </p>
              <button
                ref={continueButton}
                type="button"
                class="cta"
                aria-describedby="update-error-text"
                onClick={() => setLeaving(true)}
              >
                Weiter ohne Update
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
