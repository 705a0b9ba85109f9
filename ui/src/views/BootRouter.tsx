import { useCallback, useLayoutEffect, useState } from 'preact/hooks';

import { useHost } from '../host/context';
import type { UpdateManifest } from '../host/types';
import { LauncherView } from './LauncherView';
import { SplashView } from './SplashView';
import { UpdateView } from './UpdateView';

export type BootView = 'loading' | 'splash' | 'update' | 'main';

interface BootState {
  mode?: unknown;
  manifest?: UpdateManifest | null;
}

/** Asks the host which screen to open and is the only place where the page changes screens. */
export function BootRouter() {
  const host = useHost();
  const [view, setView] = useState<BootView>('loading');
  const [manifest, setManifest] = useState<UpdateManifest | null | undefined>(null);

  // Asked as soon as the router is in the document: a plain effect would wait for the first painted frame,
  // and every later step of the start waits for this answer.
  useLayoutEffect(() => {
    let mounted = true;
    host.invoke<BootState>('get_boot_state').then(
      (state) => {
        if (!mounted) return;
        setManifest(state?.manifest);
        setView(state?.mode === 'update' ? 'update' : 'splash');
      },
      () => {
        if (mounted) setView('splash');
      },
    );
    return () => {
      mounted = false;
    };
  }, [host]);

  // One identity for the router's lifetime, so the splash timer is not restarted by a re-render.
  const toMain = useCallback(() => setView('main'), []);

  switch (view) {
    case 'loading':
      return <div class="boot-blank" />;
    case 'splash':
      return <SplashView onDone={toMain} />;
    case 'update':
      return <UpdateView manifest={manifest ?? null} onFinishedToMain={toMain} />;
    case 'main':
      return <LauncherView />;
  }
}
