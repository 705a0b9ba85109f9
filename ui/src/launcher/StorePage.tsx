import { Bookmark, Gift, Search, ShoppingCart } from 'lucide-preact';

import { ChevronRightGlyph } from './glyphs';

/** The store: its tool bar over an empty panel. The controls are drawn and do nothing yet. */
export function StorePage() {
  return (
    <section class="page store-page">
      <div class="store-chrome glass-bar-soft">
        <button type="button" class="glass-icon" aria-label="Suche">
          <Search size={16} strokeWidth={1.75} />
        </button>
        <button type="button" class="discover glass-pill">
          Entdecken
          <ChevronRightGlyph size={15} class="chev" />
        </button>
        <div class="grow" />
        <button type="button" class="glass-icon" aria-label="Merkliste">
          <Bookmark size={16} strokeWidth={1.75} />
        </button>
        <button type="button" class="glass-icon" aria-label="Geschenke">
          <Gift size={16} strokeWidth={1.75} />
        </button>
        <button type="button" class="glass-icon" aria-label="Warenkorb">
          <ShoppingCart size={16} strokeWidth={1.75} />
        </button>
      </div>
      <div class="page-empty" />
    </section>
  );
}
