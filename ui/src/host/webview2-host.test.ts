import { afterEach, describe, expect, it } from 'vitest';

import { createWebView2Host, type WebView2Channel } from './webview2-host';

/**
 * A stand-in for WebView2's channel: records what the page posts and lets the test answer as the
 * launcher would, in any order, by posting a message back.
 */
function channel() {
  const sent: Record<string, unknown>[] = [];
  const listeners: ((event: { data: unknown }) => void)[] = [];
  const fake: WebView2Channel & { sent: typeof sent; answer(reply: object | string): void } = {
    sent,
    postMessage(text: string) {
      sent.push(JSON.parse(text) as Record<string, unknown>);
    },
    addEventListener(_type, listener) {
      listeners.push(listener);
    },
    answer(reply) {
      const data = typeof reply === 'string' ? reply : JSON.stringify(reply);
      for (const listener of listeners) listener({ data });
    },
  };
  return fake;
}

/** Lets the promise callbacks that are due run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('webview2 host', () => {
  afterEach(() => {
    delete window.__dunekitEvent;
  });

  it('numbers each message and resolves each call by its own number when the answers come out of order', async () => {
    const c = channel();
    const host = createWebView2Host(c);
    const boot = host.invoke('get_boot_state');
    const marked = host.invoke('mark_downloaded', { tmpPath: 'C:\\x\\dunekit_update.exe' });
    expect(c.sent).toEqual([
      { id: 1, kind: 'command', command: 'get_boot_state', args: {} },
      { id: 2, kind: 'command', command: 'mark_downloaded', args: { tmpPath: 'C:\\x\\dunekit_update.exe' } },
    ]);

    const settled: string[] = [];
    void boot.then(() => settled.push('boot'));
    void marked.then(() => settled.push('marked'));
    c.answer({ id: 2, ok: null });
    await settle();
    expect(settled).toEqual(['marked']);
    c.answer('{"id":1,"ok":{"mode":"update","version":"0.1.1","manifest":null}}');
    const state = await boot;
    expect(Object.keys(state as object)).toEqual(['mode', 'version', 'manifest']);
    expect(state).toEqual({ mode: 'update', version: '0.1.1', manifest: null });
    expect(settled).toEqual(['marked', 'boot']);
  });

  it('rejects only the call whose number the error answer carries, with the host text unchanged', async () => {
    const c = channel();
    const host = createWebView2Host(c);
    const download = host.invoke('start_download');
    const skip = host.invoke('skip_update_to_main');
    c.answer({ id: 1, error: 'Kein Update ausstehend' });
    c.answer({ id: 2, ok: null });
    await expect(download).rejects.toBe('Kein Update ausstehend');
    await expect(skip).resolves.toBeNull();
  });

  it('delivers an event that arrives between two answers, and ignores answers it did not ask for', async () => {
    const c = channel();
    const host = createWebView2Host(c);
    const got: unknown[] = [];
    const unlisten = host.listen('update-progress', (payload) => got.push(payload));
    const first = host.invoke('start_download');
    const second = host.invoke('prepare_update_window');

    c.answer({ id: 1, ok: null });
    window.__dunekitEvent!('update-progress', '{"pct":50,"loaded":5,"total":10}');
    c.answer({ id: 7, ok: 'nobody asked' });
    c.answer('not json');
    c.answer({ id: 1, error: 'a second answer to the same call' });
    c.answer({ id: 2, ok: null });

    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toBeNull();
    expect(got).toEqual([{ pct: 50, loaded: 5, total: 10 }]);
    unlisten();
    window.__dunekitEvent!('update-progress', '{"pct":60,"loaded":6,"total":10}');
    expect(got).toHaveLength(1);
  });

  it('sends window operations by name and settles them by their answers', async () => {
    const c = channel();
    const host = createWebView2Host(c);
    const operations = [host.startDragging(), host.toggleMaximize(), host.minimize(), host.close()];
    expect(c.sent.map((m) => [m.id, m.kind, m.op])).toEqual([
      [1, 'window', 'start_dragging'],
      [2, 'window', 'toggle_maximize'],
      [3, 'window', 'minimize'],
      [4, 'window', 'close'],
    ]);
    for (const id of [4, 3, 2]) c.answer({ id, ok: null });
    c.answer({ id: 1, error: 'window closed' });
    await expect(Promise.all(operations.slice(1))).resolves.toEqual([undefined, undefined, undefined]);
    await expect(operations[0]).rejects.toBe('window closed');
  });
});
