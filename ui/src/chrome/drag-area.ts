import type { Host } from '../host/host';

/**
 * Mouse-down on a title bar's drag area. Only the primary button acts: the second press of a double click
 * toggles maximise, any other press (single, or the third of a triple click) moves the window.
 * The default action is suppressed so the press neither selects nor focuses anything.
 */
export function onDragAreaMouseDown(host: Host, event: MouseEvent): void {
  if (event.button !== 0) return;
  event.preventDefault();
  const operation = event.detail === 2 ? host.toggleMaximize() : host.startDragging();
  operation.catch(() => {
    // A refused window operation leaves the window where it is; there is nothing to show.
  });
}
