import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installTabCycle, tabStops } from './tab-cycle';

// A page like the update screen: window buttons, a heading that takes the focus only to be read, a disabled
// and an unreachable button, then the card's buttons.
const PAGE = `
  <header><button id="min">Minimieren</button><button id="close">Schließen</button></header>
  <h1 id="heading" tabindex="-1">Version 0.2.0</h1>
  <button id="disabled" disabled>Aus</button>
  <button id="unreachable" tabindex="-1">Nie</button>
  <div inert><button id="inert">Träge</button></div>
  <input id="search" type="search" />
  <button id="last">Weiter</button>
`;

let remove: () => void;

beforeEach(() => {
  remove = installTabCycle(document);
});
afterEach(() => {
  remove();
  document.body.replaceChildren();
});

/** Presses Tab (or Shift+Tab) where the focus is; returns whether the web view's own move was prevented. */
function pressTab(options: { shift?: boolean; key?: string; ctrl?: boolean } = {}): boolean {
  const event = new KeyboardEvent('keydown', {
    key: options.key ?? 'Tab',
    code: 'Tab',
    shiftKey: options.shift ?? false,
    ctrlKey: options.ctrl ?? false,
    bubbles: true,
    cancelable: true,
  });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

function focus(id: string | null) {
  if (id === null) (document.activeElement as HTMLElement | null)?.blur();
  else document.getElementById(id)!.focus();
}

describe('the Tab round', () => {
  beforeEach(() => {
    document.body.innerHTML = PAGE;
  });

  it('stops at enabled controls in document order, not at what takes the focus only to be read', () => {
    expect(tabStops(document).map((stop) => stop.id)).toEqual(['min', 'close', 'search', 'last']);
  });

  it.each([
    { name: 'Tab on the last stop goes round to the first', from: 'last', shift: false, to: 'min' },
    { name: 'Shift+Tab on the first goes round to the last', from: 'min', shift: true, to: 'last' },
    { name: 'Tab with nothing focused goes to the first', from: null, shift: false, to: 'min' },
    { name: 'Shift+Tab with nothing focused goes to the last', from: null, shift: true, to: 'last' },
    // Shift+Tab comes from GTK as a key of its own that the web view cannot name.
    { name: 'Shift+Tab named "Unidentified"', from: 'min', shift: true, key: 'Unidentified', to: 'last' },
  ])('$name', ({ from, shift, key, to }) => {
    focus(from);
    expect(pressTab({ shift, key })).toBe(true);
    expect(document.activeElement!.id).toBe(to);
  });

  it.each([
    { name: 'Tab between two stops', from: 'close', shift: false },
    { name: 'Shift+Tab between two stops', from: 'search', shift: true },
    { name: 'Tab from the heading, with stops after it', from: 'heading', shift: false },
    { name: 'Shift+Tab from the heading, with stops before it', from: 'heading', shift: true },
  ])('leaves the web view its own order: $name', ({ from, shift }) => {
    focus(from);
    expect(pressTab({ shift })).toBe(false);
    expect(document.activeElement!.id).toBe(from);
  });

  it('goes round from a focused heading that no stop follows', () => {
    document.body.innerHTML =
      '<button id="first">Minimieren</button><h1 id="heading" tabindex="-1">Update</h1>';
    focus('heading');
    expect(pressTab()).toBe(true);
    expect(document.activeElement!.id).toBe('first');
  });

  it('leaves Ctrl+Tab alone', () => {
    focus('last');
    expect(pressTab({ ctrl: true })).toBe(false);
    expect(document.activeElement!.id).toBe('last');
  });
});

describe('a page without stops (the splash)', () => {
  it('keeps the focus where it is instead of handing it to the web view', () => {
    document.body.innerHTML = '<img id="logo" alt="DuneKIT" tabindex="-1" />';
    focus('logo');
    expect([pressTab(), pressTab({ shift: true })]).toEqual([true, true]);
    expect(document.activeElement!.id).toBe('logo');
  });
});

describe('removal', () => {
  it('lets Tab pass once removed', () => {
    document.body.innerHTML = PAGE;
    remove();
    focus('last');
    expect(pressTab()).toBe(false);
    remove = () => {};
  });
});
