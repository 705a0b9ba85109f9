import { afterEach, describe, expect, it } from 'vitest';

import { createWebkitHost } from './webkit-host';

/** A stand-in for the launcher's message handler: answers each message with a reply envelope. */
function handler(reply: (message: Record<string, unknown>) => unknown) {
  const sent: Record<string, unknown>[] = [];
  return {
    sent,
    postMessage: async (text: string) => {
      const message = JSON.parse(text) as Record<string, unknown>;
      sent.push(message);
      return JSON.stringify(reply(message));
    },
  };
}

describe('webkit host', () => {
  afterEach(() => {
    delete window.__dunekitEvent;
  });

  it('sends commands with their arguments and resolves with the JSON result, member order kept', async () => {
    const h = handler(() => ({ ok: { mode: 'splash', version: '0.1.1', manifest: null } }));
    const host = createWebkitHost(h);
    const state = await host.invoke('get_boot_state');
    expect(Object.keys(state as object)).toEqual(['mode', 'version', 'manifest']);
    await host.invoke('mark_downloaded', { tmpPath: '/x' });
    expect(h.sent).toEqual([
      { kind: 'command', command: 'get_boot_state', args: {} },
      { kind: 'command', command: 'mark_downloaded', args: { tmpPath: '/x' } },
    ]);
  });

  it('rejects with the host error text unchanged', async () => {
    const host = createWebkitHost(handler(() => ({ error: 'Kein Update ausstehend' })));
    await expect(host.invoke('start_download')).rejects.toBe('Kein Update ausstehend');
  });

  it('sends window operations by name', async () => {
    const h = handler(() => ({ ok: null }));
    const host = createWebkitHost(h);
    await host.startDragging();
    await host.toggleMaximize();
    await host.minimize();
    await host.close();
    expect(h.sent.map((m) => m.op)).toEqual(['start_dragging', 'toggle_maximize', 'minimize', 'close']);
  });

  it('delivers events to their listeners until they unsubscribe', () => {
    const host = createWebkitHost(handler(() => ({ ok: null })));
    const got: unknown[] = [];
    const unlisten = host.listen('update-progress', (payload) => got.push(payload));
    host.listen('update-error', () => got.push('wrong event'));
    window.__dunekitEvent!('update-progress', '{"pct":50,"loaded":5,"total":10}');
    unlisten();
    window.__dunekitEvent!('update-progress', '{"pct":60,"loaded":6,"total":10}');
    expect(got).toEqual([{ pct: 50, loaded: 5, total: 10 }]);
  });
});
