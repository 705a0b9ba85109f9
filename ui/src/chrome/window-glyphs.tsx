// The glyphs of the window buttons, drawn on a 10 × 10 box in the current text colour.

const box = { width: 10, height: 10, viewBox: '0 0 10 10', 'aria-hidden': 'true' } as const;

export function MinimiseGlyph() {
  return (
    <svg {...box}>
      <path d="M1 5h8v1H1z" fill="currentColor" />
    </svg>
  );
}

export function MaximiseGlyph() {
  return (
    <svg {...box}>
      <path d="M1.5 1.5h7v7h-7z" fill="none" stroke="currentColor" stroke-width="1.2" />
    </svg>
  );
}

export function CloseGlyph() {
  return (
    <svg {...box}>
      <path
        d="M1.2 2.1l.9-.9L5 4.1 7.9 1.2l.9.9L5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z"
        fill="currentColor"
      />
    </svg>
  );
}
