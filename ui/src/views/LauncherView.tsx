import { useState } from 'preact/hooks';

import { BottomBar } from '../launcher/BottomBar';
import { LibraryPage } from '../launcher/LibraryPage';
import type { LauncherPage, LibraryTab } from '../launcher/pages';
import { StorePage } from '../launcher/StorePage';
import { TopBar } from '../launcher/TopBar';

/** The launcher screen, shown for the rest of the run once the splash or the update screen is done. */
export function LauncherView() {
  const [activePage, setActivePage] = useState<LauncherPage>('store');
  // Kept here rather than in the library page, so the chosen sub-tab survives a visit to the store.
  const [libraryTab, setLibraryTab] = useState<LibraryTab>('games');

  return (
    <div class="epic">
      <TopBar activePage={activePage} onNavigate={setActivePage} />
      <div class="epic-mid">
        <main class="epic-main">
          {activePage === 'store' ? (
            <StorePage />
          ) : (
            <LibraryPage tab={libraryTab} onTabChange={setLibraryTab} />
          )}
        </main>
      </div>
      <BottomBar />
    </div>
  );
}
