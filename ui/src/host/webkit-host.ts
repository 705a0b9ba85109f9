// The real host on Linux: the launcher's script message handler "dunekit" answers every message with a
// JSON envelope, {"ok": value} or {"error": "text"}; events arrive through window.__dunekitEvent.

import { installEventHub } from './events';
import type { Host } from './host';

interface ReplyingHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyingHandler | undefined> };
  }
}

type Envelope = { ok: unknown } | { error: string };

export function webkitHandler(): ReplyingHandler | undefined {
  return window.webkit?.messageHandlers?.dunekit;
}

export function createWebkitHost(handler: ReplyingHandler): Host {
  const events = installEventHub();

  async function send(message: object): Promise<unknown> {
    const envelope = JSON.parse(await handler.postMessage(JSON.stringify(message))) as Envelope;
    if ('error' in envelope) throw envelope.error;
    return envelope.ok;
  }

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
