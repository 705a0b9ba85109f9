import { litSegments, UPDATE_BAR_SEGMENTS } from './update-state';

/** The name under which assistive technology announces the download's progress. */
export const PROGRESS_NAME = 'Download-Fortschritt';

/**
 * The segmented progress bar and the percentage below it. The segments are drawn for the eye only; the
 * percentage is the progress bar of assistive technology, so its value changes are announced.
 */
export function DownloadBar({ pct }: { pct: number }) {
  const lit = litSegments(pct);
  return (
    <>
      <div class="seg-bars" aria-hidden="true">
        {Array.from({ length: UPDATE_BAR_SEGMENTS }, (_, index) => (
          <span key={index} class={index < lit ? 'on' : undefined} />
        ))}
      </div>
      <div
        class="pct"
        role="progressbar"
        aria-label={PROGRESS_NAME}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
      >
        {pct}%
      </div>
    </>
  );
}
