import { render } from 'preact';

import { createDevHost } from './host/fake-host';
import { HostContext } from './host/context';
import { createWebkitHost, webkitHandler } from './host/webkit-host';
import { BootRouter } from './views/BootRouter';
import './styles/theme.css';
import './styles/splash.css';
import './styles/window-buttons.css';
import './styles/update.css';
import './styles/launcher.css';

const handler = webkitHandler();
const host = handler ? createWebkitHost(handler) : createDevHost();

render(
  <HostContext.Provider value={host}>
    <BootRouter />
  </HostContext.Provider>,
  document.getElementById('root')!,
);
