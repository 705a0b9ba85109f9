// A host without a launcher: for tests and `vite dev`. Commands answer from a table that tests replace;
// events are sent with emit(); every call is recorded in order.

import type { Host, Unlisten } from './host';

export type CommandImpl = (args: Record<string, unknown>) => unknown;

export type HostCall =
  | { kind: 'command'; command: string; args: Record<string, unknown> }
  | { kind: 'window'; op: 'startDragging' | 'toggleMaximize' | 'minimize' | 'close' }
  | { kind: 'listen' | 'unlisten'; event: string };

export class FakeHost implements Host {
  readonly calls: HostCall[] = [];
  private readonly commands = new Map<string, CommandImpl>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(commands: Record<string, CommandImpl> = {}) {
    for (const [name, impl] of Object.entries(commands)) this.commands.set(name, impl);
  }

  /** Replaces how a command answers; an implementation may throw (sync or async) to reject. */
  on(command: string, impl: CommandImpl): this {
    this.commands.set(command, impl);
    return this;
  }

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ kind: 'command', command, args });
    const impl = this.commands.get(command);
    if (!impl) throw `command ${command} not found`;
    return (await impl(args)) as T;
  }

  listen<T>(event: string, handler: (payload: T) => void): Unlisten {
    this.calls.push({ kind: 'listen', event });
    const handle = handler as (payload: unknown) => void;
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handle);
    return () => {
      this.calls.push({ kind: 'unlisten', event });
      this.listeners.get(event)?.delete(handle);
    };
  }

  /** Delivers an event to its current subscribers, as the launcher would. */
  emit(event: string, payload: unknown): void {
    for (const handle of [...(this.listeners.get(event) ?? [])]) handle(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commandsCalled(): string[] {
    return this.calls.flatMap((call) => (call.kind === 'command' ? [call.command] : []));
  }

  windowOps(): string[] {
    return this.calls.flatMap((call) => (call.kind === 'window' ? [call.op] : []));
  }

  async startDragging(): Promise<void> {
    this.calls.push({ kind: 'window', op: 'startDragging' });
  }
  async toggleMaximize(): Promise<void> {
    this.calls.push({ kind: 'window', op: 'toggleMaximize' });
  }
  async minimize(): Promise<void> {
    this.calls.push({ kind: 'window', op: 'minimize' });
  }
  async close(): Promise<void> {
    this.calls.push({ kind: 'window', op: 'close' });
  }
}

/** The host `vite dev` uses: a normal start that reaches the launcher. */
export function createDevHost(): FakeHost {
  return new FakeHost({
    get_boot_state: () => ({ mode: 'splash', version: '0.1.1', manifest: null }),
    splash_done: () => null,
    prepare_update_window: () => null,
    skip_update_to_main: () => null,
    mark_downloaded: () => null,
  });
}
