import type { Host } from '../host/host';

/** How far the pointer must travel with the button held before the window moves (GTK's default). */
export const DRAG_THRESHOLD_PX = 8;

/**
 * Mouse-down on a title bar's drag area. Only the primary button acts: the second press of a double click
 * toggles maximise; any other press (single, or the third of a triple click) moves the window once the
 * pointer has travelled DRAG_THRESHOLD_PX with the button held. Handing the pointer to the window manager
 * at the press itself would let it swallow the second click of a double click, as most X11 window managers
 * do; title bars drawn by the toolkit wait for the threshold the same way.
 * The default action is suppressed so the press neither selects nor focuses anything.
 */
export function onDragAreaMouseDown(host: Host, event: MouseEvent, target: EventTarget = window): void {
  if (event.button !== 0) return;
  event.preventDefault();
  if (event.detail === 2) {
    host.toggleMaximize().catch(ignore);
    return;
  }
  const { screenX, screenY } = event;
  const onMove = (move: MouseEvent) => {
    if ((move.buttons & 1) === 0) return stop();
    if (Math.hypot(move.screenX - screenX, move.screenY - screenY) < DRAG_THRESHOLD_PX) return;
    stop();
    host.startDragging().catch(ignore);
  };
  const stop = () => {
    target.removeEventListener('mousemove', onMove as EventListener);
    target.removeEventListener('mouseup', stop);
  };
  target.addEventListener('mousemove', onMove as EventListener);
  target.addEventListener('mouseup', stop);
}

function ignore(): void {
  // A refused window operation leaves the window where it is; there is nothing to show.
}
