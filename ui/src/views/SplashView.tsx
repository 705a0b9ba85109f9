import { useEffect, useRef } from 'preact/hooks';

import { useFocusWhenShown } from '../focus/focus';
import { useHost } from '../host/context';

export const SPLASH_DURATION_MS = 3400;

/** Test builds of the host may shorten the splash for the desktop tests that start many times. */
function splashDuration(): number {
  const hooked = (globalThis as { dunekitSplashMs?: unknown }).dunekitSplashMs;
  return typeof hooked === 'number' && hooked >= 0 ? hooked : SPLASH_DURATION_MS;
}

/** The animated splash of a normal start; hands over to the launcher after SPLASH_DURATION_MS. */
export function SplashView({ onDone }: { onDone: () => void }) {
  const host = useHost();
  const finished = useRef(false);
  // The logo is the splash's one thing to read: a screen reader says the program's name.
  const logo = useFocusWhenShown<HTMLImageElement>();

  useEffect(() => {
    const timer = setTimeout(async () => {
      if (finished.current) return;
      finished.current = true;
      try {
        await host.invoke('splash_done');
      } catch {
        // The launcher is shown anyway.
      }
      onDone();
    }, splashDuration());
    return () => clearTimeout(timer);
  }, [host, onDone]);

  const onMouseDown = (event: MouseEvent) => {
    if (event.button === 0) host.startDragging().catch(() => {});
  };

  return (
    <div class="splash" onMouseDown={onMouseDown}>
      <div class="splash-glow" />
      <div class="splash-center">
        <div class="splash-logo-wrap">
          <img
            ref={logo}
            class="splash-logo"
            src="/logo_clear.png"
            alt="DuneKIT"
            draggable={false}
            tabIndex={-1}
          />
        </div>
        <div class="splash-brand">DUNEKIT</div>
        <div class="splash-bar">
          <i />
        </div>
      </div>
    </div>
  );
}
