import type { Host } from '../host/host';
import { useHost } from '../host/context';
import { CloseGlyph, MaximiseGlyph, MinimiseGlyph } from './window-glyphs';

const BUTTONS = [
  { label: 'Minimieren', class: undefined, Glyph: MinimiseGlyph, operate: (host: Host) => host.minimize() },
  {
    label: 'Maximieren',
    class: undefined,
    Glyph: MaximiseGlyph,
    operate: (host: Host) => host.toggleMaximize(),
  },
  { label: 'Schließen', class: 'close', Glyph: CloseGlyph, operate: (host: Host) => host.close() },
] as const;

interface WindowButtonsProps {
  /** The group's class: each screen styles its own bar. */
  class: string;
  /** Whether each button also shows its label as a tooltip. */
  tooltips?: boolean;
}

/** Minimise, maximise and close; each press asks the window at once and does not wait for the answer. */
export function WindowButtons({ class: groupClass, tooltips = false }: WindowButtonsProps) {
  const host = useHost();
  return (
    <div class={groupClass}>
      {BUTTONS.map(({ label, class: buttonClass, Glyph, operate }) => (
        <button
          key={label}
          type="button"
          class={buttonClass}
          // With a tooltip the name comes from it alone: the same text as name and as tooltip (its
          // description) would be read out twice.
          title={tooltips ? label : undefined}
          aria-label={tooltips ? undefined : label}
          onClick={() => {
            operate(host).catch(() => {
              // A refused window operation changes nothing on the page.
            });
          }}
        >
          <Glyph />
        </button>
      ))}
    </div>
  );
}
