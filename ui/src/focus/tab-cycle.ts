// Tab and Shift+Tab go round the page's controls. The web view is the window's only widget: at either end of
// the page the web view would take the focus from the page itself, one stop of every round where nothing is
// focused, before it comes back to the other end.

/** The elements that Tab stops at, in document order. */
export function tabStops(root: ParentNode): HTMLElement[] {
  return [
    ...root.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex]'),
  ].filter(
    (element) =>
      element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled && !element.closest('[inert]'),
  );
}

function follows(element: Element, anchor: Element): boolean {
  return (anchor.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

/**
 * On Tab past the last stop (or Shift+Tab before the first), the focus goes round to the other end instead of
 * leaving the page. Between two stops the web view's own order holds; a page without stops keeps its focus.
 */
export function goRoundAtTheEnds(document: Document, event: KeyboardEvent): void {
  // Shift+Tab arrives from GTK as its own key, which the web view names "Unidentified": its code is Tab.
  const isTab = event.key === 'Tab' || event.code === 'Tab';
  if (!isTab || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = tabStops(document);
  const active = document.activeElement;
  const inPage = active !== null && active !== document.body && active !== document.documentElement;
  const ahead = inPage
    ? stops.filter((stop) => (event.shiftKey ? follows(active, stop) : follows(stop, active)))
    : [];
  if (ahead.length > 0) return;
  event.preventDefault();
  const wrapped = event.shiftKey ? stops.at(-1) : stops[0];
  wrapped?.focus({ preventScroll: true });
}

/** Installs the round for the whole document; returns its removal. */
export function installTabCycle(document: Document): () => void {
  const onKeyDown = (event: KeyboardEvent) => goRoundAtTheEnds(document, event);
  document.addEventListener('keydown', onKeyDown);
  return () => document.removeEventListener('keydown', onKeyDown);
}
