// Where the keyboard focus goes when a screen or a phase of it appears. The launcher's window holds no other
// control than the page, so without this a screen reader is told nothing and the first Tab lands anywhere.

import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export enum FocusRing {
  /** The web view's choice: after a press of a key, for example. */
  AsUsual,
  /** Drawn even after a click: what takes the focus is the next step, for every user. */
  Shown,
  /** Not drawn until a key moves the focus, as a desktop program opens. */
  Hidden,
}

/** Focuses the element without scrolling (the page never scrolls as a whole). */
export function focusWithoutScroll(element: HTMLElement | null | undefined, ring = FocusRing.AsUsual): void {
  const focusVisible = ring === FocusRing.AsUsual ? undefined : ring === FocusRing.Shown;
  // `focusVisible` is newer than the DOM types of the type checker.
  element?.focus({ preventScroll: true, focusVisible } as FocusOptions);
}

/** A ref whose element takes the focus once, when it is first shown, without a ring. */
export function useFocusWhenShown<T extends HTMLElement>(): RefObject<T> {
  const element = useRef<T>(null);
  useEffect(() => focusWithoutScroll(element.current, FocusRing.Hidden), []);
  return element;
}
