// What the page needs of the launcher: commands, events and the window operations of its grant.

export type Unlisten = () => void;

export interface Host {
  /** Calls a host command; resolves with its JSON result, rejects with the host's error text. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a host event; the returned function unsubscribes. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
}
