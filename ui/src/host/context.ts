import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

import type { Host } from './host';

export const HostContext = createContext<Host | null>(null);

/** The host the page talks to; provided once at the root. */
export function useHost(): Host {
  const host = useContext(HostContext);
  if (!host) throw new Error('no host provided');
  return host;
}
