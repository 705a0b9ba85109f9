// What both host adapters build on the way each sends one message and awaits its answer: the commands and
// window operations of the Host, and the events of the shared event hub.

import { installEventHub } from './events';
import type { Host } from './host';

/** `send` posts one message ({kind: 'command' | 'window', …}) and resolves with its answer's value. */
export function hostOverMessages(send: (message: object) => Promise<unknown>): Host {
  const events = installEventHub();
  const windowOperation = async (op: string) => {
    await send({ kind: 'window', op });
  };
  return {
    invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
      send({ kind: 'command', command, args }) as Promise<T>,
    listen<T>(event: string, handler: (payload: T) => void) {
      return events.listen(event, handler);
    },
    startDragging: () => windowOperation('start_dragging'),
    toggleMaximize: () => windowOperation('toggle_maximize'),
    minimize: () => windowOperation('minimize'),
    close: () => windowOperation('close'),
  };
}
