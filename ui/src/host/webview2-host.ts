// The real host on Windows. WebView2's messages go one way only, so each message the page posts carries a
// number, {"id": n, "kind": …}, and the launcher answers it with a message of its own that repeats the
// number, {"id": n, "ok": value} or {"id": n, "error": "text"}. Answers may come in any order. Events
// arrive through window.__dunekitEvent, as on Linux.

import type { Host } from './host';
import { hostOverMessages } from './host-over-messages';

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

  return hostOverMessages(send);
}
