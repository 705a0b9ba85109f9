import { Funnel, HardDrive, LayoutGrid, Search } from 'lucide-preact';

import { focusWithoutScroll } from '../focus/focus';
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
  // The sub-tabs are one stop of the Tab order, the chosen one; the arrow keys, Home and End choose another.
  const onTabKeyDown = (event: KeyboardEvent) => {
    const index = LIBRARY_TABS.findIndex(({ key }) => key === tab);
    const last = LIBRARY_TABS.length - 1;
    const next = { ArrowLeft: index - 1, ArrowRight: index + 1, Home: 0, End: last }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const chosen = LIBRARY_TABS[(next + LIBRARY_TABS.length) % LIBRARY_TABS.length]!.key;
    onTabChange(chosen);
    const tabs = (event.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('[role="tab"]');
    focusWithoutScroll(tabs[LIBRARY_TABS.findIndex(({ key }) => key === chosen)]);
  };

  return (
    <section class="page library-page">
      <div class="lib-sub glass-bar-soft" role="tablist" aria-label="Bibliothek" onKeyDown={onTabKeyDown}>
        {LIBRARY_TABS.map(({ key, label }) => (
          <button
            key={key}
            type="button"
            role="tab"
            class={key === tab ? 'active' : undefined}
            aria-selected={key === tab}
            tabIndex={key === tab ? 0 : -1}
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
