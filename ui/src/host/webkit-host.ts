// The real host: the launcher's script message handler "dunekit" answers every message with a JSON
// envelope, {"ok": value} or {"error": "text"}; events arrive through window.__dunekitEvent.

import type { Host, Unlisten } from './host';

interface ReplyingHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyingHandler | undefined> };
    __dunekitEvent?: (event: string, payloadJson: string) => void;
  }
}

type Envelope = { ok: unknown } | { error: string };

export function webkitHandler(): ReplyingHandler | undefined {
  return window.webkit?.messageHandlers?.dunekit;
}

export function createWebkitHost(handler: ReplyingHandler): Host {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  window.__dunekitEvent = (event, payloadJson) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    const payload: unknown = JSON.parse(payloadJson);
    for (const handle of [...handlers]) handle(payload);
  };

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
    listen<T>(event: string, handler: (payload: T) => void): Unlisten {
      const handle = handler as (payload: unknown) => void;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handle);
      return () => {
        listeners.get(event)?.delete(handle);
      };
    },
    startDragging: () => windowOperation('start_dragging'),
    toggleMaximize: () => windowOperation('toggle_maximize'),
    minimize: () => windowOperation('minimize'),
    close: () => windowOperation('close'),
  };
}
