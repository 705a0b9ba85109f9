// The launcher's own glyphs on a 24 × 24 grid in the current text colour; decorative, so hidden from
// assistive technology like the line icons.

interface GlyphProps {
  size?: number;
  class?: string;
}

function glyphBox(size: number, className: string | undefined) {
  return {
    width: size,
    height: size,
    viewBox: '0 0 24 24',
    class: className,
    'aria-hidden': 'true',
  } as const;
}

export function StoreBagGlyph({ size = 18, class: className }: GlyphProps) {
  return (
    <svg {...glyphBox(size, className)} fill="currentColor">
      {/* the loop handle, then the rounded body */}
      <path d="M8.3 8.5V7a3.7 3.7 0 0 1 7.4 0v1.5h-1.9V7a1.8 1.8 0 0 0-3.6 0v1.5z" />
      <path d="M6.2 8.5h11.6a2 2 0 0 1 2 1.8l.8 8.6a2.2 2.2 0 0 1-2.2 2.4H5.6a2.2 2.2 0 0 1-2.2-2.4l.8-8.6a2 2 0 0 1 2-1.8z" />
    </svg>
  );
}

export function LibraryGlyph({ size = 18, class: className }: GlyphProps) {
  return (
    <svg {...glyphBox(size, className)} fill="currentColor">
      <rect x="2.5" y="3.5" width="4.5" height="17" rx="1.2" />
      <rect x="9.4" y="5.2" width="3.8" height="15.3" rx="1.1" transform="rotate(14 11.3 20.5)" />
      <rect x="17" y="3.5" width="4.5" height="17" rx="1.2" />
    </svg>
  );
}

/** A chevron: one open line with round caps and joins. */
function Chevron(props: { d: string; size: number; strokeWidth: number; class: string | undefined }) {
  const { d, size, strokeWidth, class: className } = props;
  return (
    <svg {...glyphBox(size, className)}>
      <path
        d={d}
        fill="none"
        stroke="currentColor"
        stroke-width={strokeWidth}
        stroke-linecap="round"
        stroke-linejoin="round"
      />
    </svg>
  );
}

export function ChevronLeftGlyph({ size = 18, class: className }: GlyphProps) {
  return <Chevron d="M15 6l-6 6 6 6" strokeWidth={2} size={size} class={className} />;
}

export function ChevronRightGlyph({ size = 18, class: className }: GlyphProps) {
  return <Chevron d="M9 6l6 6-6 6" strokeWidth={2} size={size} class={className} />;
}

export function ChevronDownGlyph({ size = 12, class: className }: GlyphProps) {
  return <Chevron d="M6 9l6 6 6-6" strokeWidth={2.4} size={size} class={className} />;
}
