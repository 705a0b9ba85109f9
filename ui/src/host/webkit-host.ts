// The real host on Linux: the launcher's script message handler "dunekit" answers every message with a
// JSON envelope, {"ok": value} or {"error": "text"}; events arrive through window.__dunekitEvent.

import type { Host } from './host';
import { hostOverMessages } from './host-over-messages';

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
  async function send(message: object): Promise<unknown> {
    const envelope = JSON.parse(await handler.postMessage(JSON.stringify(message))) as Envelope;
    if ('error' in envelope) throw envelope.error;
    return envelope.ok;
  }

  return hostOverMessages(send);
}
