// The host's events, as both host adapters receive them: the launcher calls
// window.__dunekitEvent(name, payloadJson) by script, and the page hands the parsed payload to the
// current subscribers of that name.

import type { Unlisten } from './host';

declare global {
  interface Window {
    __dunekitEvent?: (event: string, payloadJson: string) => void;
  }
}

export interface EventHub {
  listen<T>(event: string, handler: (payload: T) => void): Unlisten;
}

/** Installs the page's event entry point and returns the subscription side of it. */
export function installEventHub(): EventHub {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  window.__dunekitEvent = (event, payloadJson) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    const payload: unknown = JSON.parse(payloadJson);
    for (const handle of [...handlers]) handle(payload);
  };

  return {
    listen<T>(event: string, handler: (payload: T) => void): Unlisten {
      const handle = handler as (payload: unknown) => void;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handle);
      return () => {
        listeners.get(event)?.delete(handle);
      };
    },
  };
}
