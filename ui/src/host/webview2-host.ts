// The real host on Windows. WebView2's messages go one way only, so each message the page posts carries a
// number, {"id": n, "kind": …}, and the launcher answers it with a message of its own that repeats the
// number, {"id": n, "ok": value} or {"id": n, "error": "text"}. Answers may come in any order. Events
// arrive through window.__dunekitEvent, as on Linux.

import { installEventHub } from './events';
import type { Host } from './host';

/** The part of window.chrome.webview that the page uses. */
export interface WebView2Channel {
  postMessage(message: string): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    chrome?: { webview?: WebView2Channel };
  }
}

type Reply = { id: number; ok: unknown } | { id: number; error: string };

export function webview2Channel(): WebView2Channel | undefined {
  return window.chrome?.webview;
}

export function createWebView2Host(channel: WebView2Channel): Host {
  const events = installEventHub();
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  let lastId = 0;

  channel.addEventListener('message', ({ data }) => {
    if (typeof data !== 'string') return;
    let reply: Reply;
    try {
      reply = JSON.parse(data) as Reply;
    } catch {
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if ('error' in reply) waiting.reject(reply.error);
    else waiting.resolve(reply.ok);
  });

  function send(message: object): Promise<unknown> {
    const id = ++lastId;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify({ id, ...message }));
    });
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
