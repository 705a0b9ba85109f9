import { litSegments, UPDATE_BAR_SEGMENTS } from './update-state';

/** The segmented progress bar and the percentage below it. */
export function DownloadBar({ pct }: { pct: number }) {
  const lit = litSegments(pct);
  return (
    <>
      <div class="seg-bars" aria-hidden="true">
        {Array.from({ length: UPDATE_BAR_SEGMENTS }, (_, index) => (
          <span key={index} class={index < lit ? 'on' : undefined} />
        ))}
      </div>
      <div class="pct">{pct}%</div>
    </>
  );
}
