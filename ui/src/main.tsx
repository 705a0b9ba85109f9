import { render } from 'preact';

import { installTabCycle } from './focus/tab-cycle';
import { createDevHost } from './host/fake-host';
import { HostContext } from './host/context';
import type { Host } from './host/host';
import { createWebView2Host, webview2Channel } from './host/webview2-host';
import { createWebkitHost, webkitHandler } from './host/webkit-host';
import { BootRouter } from './views/BootRouter';
import './styles/theme.css';
import './styles/splash.css';
import './styles/window-buttons.css';
import './styles/update.css';
import './styles/launcher.css';

function connectHost(): Host {
  // The launcher's web view decides: WebKit on Linux, WebView2 on Windows.
  const handler = webkitHandler();
  if (handler) return createWebkitHost(handler);
  const channel = webview2Channel();
  if (channel) return createWebView2Host(channel);
  // Outside the launcher only `vite dev` has a host; the shipped page carries no fake one.
  if (import.meta.env.DEV) return createDevHost();
  throw new Error('DuneKIT: this page runs inside the launcher');
}

const host = connectHost();
installTabCycle(document);

render(
  <HostContext.Provider value={host}>
    <BootRouter />
  </HostContext.Provider>,
  document.getElementById('root')!,
);
