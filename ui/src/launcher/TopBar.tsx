import { WindowButtons } from '../chrome/WindowButtons';
import { onDragAreaMouseDown } from '../chrome/drag-area';
import { useFocusWhenShown } from '../focus/focus';
import { useHost } from '../host/context';
import { LOGO_SRC, PRODUCT_NAME } from '../product';
import { ChevronDownGlyph, ChevronLeftGlyph, ChevronRightGlyph, LibraryGlyph, StoreBagGlyph } from './glyphs';
import type { LauncherPage } from './pages';

const NAV_ITEMS = [
  { page: 'store', label: 'Store', Glyph: StoreBagGlyph },
  { page: 'library', label: 'Bibliothek', Glyph: LibraryGlyph },
] as const;

interface TopBarProps {
  activePage: LauncherPage;
  onNavigate: (page: LauncherPage) => void;
}

/** The launcher's title bar. Only the navigation, the drag area and the window buttons act. */
export function TopBar({ activePage, onNavigate }: TopBarProps) {
  const host = useHost();
  // The launcher opens with the focus on the page shown: its first working control, and it says where one is.
  const shownPill = useFocusWhenShown<HTMLButtonElement>();
  return (
    <header class="epic-top glass-bar">
      <button type="button" class="epic-brand" aria-label="DuneKIT Menü">
        <img src={LOGO_SRC} alt="" />
        <ChevronDownGlyph size={11} class="brand-caret" />
      </button>
      <div class="epic-history">
        <button type="button" class="glass-icon" aria-label="Zurück" disabled>
          <ChevronLeftGlyph size={18} />
        </button>
        <button type="button" class="glass-icon" aria-label="Vor" disabled>
          <ChevronRightGlyph size={18} />
        </button>
      </div>
      <nav class="epic-nav">
        {NAV_ITEMS.map(({ page, label, Glyph }) => (
          <button
            key={page}
            ref={page === activePage ? shownPill : undefined}
            type="button"
            class={page === activePage ? 'nav-pill active' : 'nav-pill'}
            aria-current={page === activePage ? 'page' : undefined}
            onClick={() => onNavigate(page)}
          >
            <Glyph size={18} />
            {label}
          </button>
        ))}
      </nav>
      <div class="epic-drag" onMouseDown={(event) => onDragAreaMouseDown(host, event)} />
      <div class="epic-profile" title="Profil">
        <div class="avatar">{PRODUCT_NAME.charAt(0).toUpperCase()}</div>
        <span class="online-dot" />
      </div>
      <WindowButtons class="epic-win" />
    </header>
  );
}
