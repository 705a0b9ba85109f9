import { Clock3, Download } from 'lucide-preact';

/** The launcher's bottom bar; its buttons are drawn and do nothing yet. */
export function BottomBar() {
  return (
    <footer class="epic-bottom glass-bar">
      <button type="button" class="bottom-item glass-pill">
        <Clock3 size={14} strokeWidth={1.7} />
        Kürzlich gestartet
      </button>
      <button type="button" class="bottom-item glass-pill">
        <Download size={14} strokeWidth={1.7} />
        Downloads
      </button>
      <div class="grow" />
    </footer>
  );
}
