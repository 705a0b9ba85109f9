import { Funnel, HardDrive, LayoutGrid, Search } from 'lucide-preact';

import { LIBRARY_TABS, type LibraryTab } from './pages';

interface LibraryPageProps {
  tab: LibraryTab;
  onTabChange: (tab: LibraryTab) => void;
}

/**
 * The library: sub-tabs, tool bar and an empty panel. The sub-tab is kept by the launcher; the search text
 * lives only as long as this page is shown.
 */
export function LibraryPage({ tab, onTabChange }: LibraryPageProps) {
  return (
    <section class="page library-page">
      <div class="lib-sub glass-bar-soft">
        {LIBRARY_TABS.map(({ key, label }) => (
          <button
            key={key}
            type="button"
            class={key === tab ? 'active' : undefined}
            onClick={() => onTabChange(key)}
          >
            {label}
          </button>
        ))}
      </div>
      <div class="lib-toolbar">
        <label class="lib-search glass-field">
          <Search size={15} strokeWidth={1.7} />
          <input type="search" placeholder="Bibliothek durchsuchen" />
        </label>
        <div class="grow" />
        <button type="button" class="glass-icon" aria-label="Speicher">
          <HardDrive size={16} strokeWidth={1.75} />
        </button>
        <button type="button" class="glass-icon" aria-label="Ansicht">
          <LayoutGrid size={16} strokeWidth={1.75} />
        </button>
        <button type="button" class="filter-btn glass-pill">
          <Funnel size={14} strokeWidth={1.7} />
          Filtern und sortieren
        </button>
      </div>
      <div class="page-empty" />
    </section>
  );
}
