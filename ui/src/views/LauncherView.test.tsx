import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import { HostContext } from '../host/context';
import { FakeHost } from '../host/fake-host';
import { LauncherView } from './LauncherView';

afterEach(cleanup);

function renderLauncher() {
  const host = new FakeHost();
  const { container } = render(
    <HostContext.Provider value={host}>
      <LauncherView />
    </HostContext.Provider>,
  );
  const button = (name: string) => screen.getByRole('button', { name });
  const tab = (name: string) => screen.getByRole('tab', { name });
  const shownPage = () => (container.querySelector('section.page.store-page') ? 'store' : 'library');
  const activeNav = () => container.querySelector('.epic-nav .nav-pill.active')!.textContent;
  const activeTab = () =>
    [...container.querySelectorAll('.lib-sub button.active')].map((tab) => tab.textContent);
  return { host, container, button, tab, shownPage, activeNav, activeTab };
}

describe('LauncherView navigation', () => {
  it('opens on the store page with "Store" highlighted', () => {
    const { container, shownPage, activeNav } = renderLauncher();
    expect(shownPage()).toBe('store');
    expect(activeNav()).toBe('Store');
    expect(container.querySelectorAll('.page-empty')).toHaveLength(1);
  });

  it('shows the library with its four sub-tabs, "Spiele" first highlighted', () => {
    const { container, button, shownPage, activeNav, activeTab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    expect(shownPage()).toBe('library');
    expect(activeNav()).toBe('Bibliothek');
    expect([...container.querySelectorAll('.lib-sub button')].map((tab) => tab.textContent)).toEqual([
      'Spiele',
      'Apps und Editoren',
      'Favoriten',
      'Sammlungen',
    ]);
    expect(activeTab()).toEqual(['Spiele']);
  });

  it('remembers the chosen sub-tab while the store is shown', () => {
    const { button, tab, shownPage, activeTab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    fireEvent.click(tab('Favoriten'));
    expect(activeTab()).toEqual(['Favoriten']);
    fireEvent.click(button('Store'));
    expect(shownPage()).toBe('store');
    fireEvent.click(button('Bibliothek'));
    expect(activeTab()).toEqual(['Favoriten']);
  });

  it('keeps the page and its search text when a sub-tab or the shown page is pressed again', () => {
    const { button, tab, shownPage, activeTab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    const search = () => screen.getByPlaceholderText('Bibliothek durchsuchen') as HTMLInputElement;
    fireEvent.input(search(), { target: { value: 'Dünen' } });
    fireEvent.click(tab('Sammlungen'));
    fireEvent.click(button('Bibliothek'));
    expect(shownPage()).toBe('library');
    expect(activeTab()).toEqual(['Sammlungen']);
    expect(search().value).toBe('Dünen');
  });

  it('loses the search text when the store is shown, and the text changes nothing else', () => {
    const { host, button, activeTab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    const search = screen.getByPlaceholderText('Bibliothek durchsuchen') as HTMLInputElement;
    expect(search.type).toBe('search');
    fireEvent.input(search, { target: { value: 'Dünen' } });
    expect(activeTab()).toEqual(['Spiele']);
    fireEvent.click(button('Store'));
    fireEvent.click(button('Bibliothek'));
    expect((screen.getByPlaceholderText('Bibliothek durchsuchen') as HTMLInputElement).value).toBe('');
    expect(host.calls).toEqual([]);
  });
});

describe('LauncherView controls', () => {
  it('draws the history buttons disabled', () => {
    const { button } = renderLauncher();
    for (const name of ['Zurück', 'Vor']) {
      expect(button(name)).toHaveProperty('disabled', true);
      expect(button(name).className).toBe('glass-icon');
    }
  });

  it('leaves every other control inert: no host call, no change of page', () => {
    const { host, button, shownPage } = renderLauncher();
    for (const name of ['DuneKIT Menü', 'Suche', 'Entdecken', 'Merkliste', 'Geschenke', 'Warenkorb']) {
      fireEvent.click(button(name));
    }
    for (const name of ['Kürzlich gestartet', 'Downloads']) fireEvent.click(button(name));
    expect(shownPage()).toBe('store');
    fireEvent.click(button('Bibliothek'));
    for (const name of ['Speicher', 'Ansicht', 'Filtern und sortieren']) fireEvent.click(button(name));
    expect(shownPage()).toBe('library');
    expect(host.calls).toEqual([]);
  });

  it('hides every icon and glyph from assistive technology and gives every button the type button', () => {
    const { container, button } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    const svgs = [...container.querySelectorAll('svg')];
    expect(svgs.length).toBeGreaterThan(0);
    expect(svgs.filter((svg) => svg.getAttribute('aria-hidden') !== 'true')).toEqual([]);
    const buttons = [...container.querySelectorAll('button')];
    expect(buttons.filter((each) => each.getAttribute('type') !== 'button')).toEqual([]);
  });

  it('shows the profile as the product initial with a tooltip', () => {
    const { container } = renderLauncher();
    const profile = container.querySelector('.epic-profile')!;
    expect(profile.getAttribute('title')).toBe('Profil');
    expect(profile.querySelector('.avatar')!.textContent).toBe('D');
    expect(profile.querySelector('.online-dot')).not.toBeNull();
  });

  it.each([
    { label: 'Minimieren', op: 'minimize' },
    { label: 'Maximieren', op: 'toggleMaximize' },
    { label: 'Schließen', op: 'close' },
  ])('"$label" asks the window to $op and carries no tooltip', ({ label, op }) => {
    const { host, container, button } = renderLauncher();
    expect(button(label).parentElement!.className).toBe('epic-win');
    expect(button(label).hasAttribute('title')).toBe(false);
    fireEvent.click(button(label));
    expect(host.windowOps()).toEqual([op]);
    expect(container.querySelector('.epic-win .close')).toBe(button('Schließen'));
  });

  it('moves the window only from the drag area', () => {
    const { host, container } = renderLauncher();
    const pressables = [
      '.epic-brand',
      '.epic-brand img',
      '.epic-nav',
      '.nav-pill',
      '.epic-profile',
      '.avatar',
    ];
    for (const selector of pressables) {
      fireEvent.mouseDown(container.querySelector(selector)!, { button: 0, detail: 1 });
    }
    expect(host.windowOps()).toEqual([]);
    const drag = container.querySelector('.epic-top .epic-drag')!;
    fireEvent.mouseDown(drag, { button: 0, detail: 1, screenX: 10, screenY: 10 });
    fireEvent.mouseMove(window, { buttons: 1, screenX: 30, screenY: 10 });
    fireEvent.mouseUp(window);
    fireEvent.mouseDown(drag, { button: 0, detail: 2 });
    fireEvent.mouseDown(drag, { button: 1, detail: 1 });
    expect(host.windowOps()).toEqual(['startDragging', 'toggleMaximize']);
  });
});

describe('LauncherView for keyboard and screen-reader users', () => {
  it('opens with the focus on the pill of the page shown, which is the current page', () => {
    const { button } = renderLauncher();
    expect(document.activeElement).toBe(button('Store'));
    const current = () => ['Store', 'Bibliothek'].map((name) => button(name).getAttribute('aria-current'));
    expect(current()).toEqual(['page', null]);
    fireEvent.click(button('Bibliothek'));
    expect(current()).toEqual([null, 'page']);
  });

  it('shows the sub-tabs as tabs: the chosen one selected and the one Tab stop', () => {
    const { button, tab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    expect(screen.getByRole('tablist', { name: 'Bibliothek' }).className).toBe('lib-sub glass-bar-soft');
    fireEvent.click(tab('Favoriten'));
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((each) => [each.textContent, each.getAttribute('aria-selected'), each.tabIndex])).toEqual(
      [
        ['Spiele', 'false', -1],
        ['Apps und Editoren', 'false', -1],
        ['Favoriten', 'true', 0],
        ['Sammlungen', 'false', -1],
      ],
    );
  });

  it.each([
    { key: 'ArrowRight', from: 'Spiele', to: 'Apps und Editoren' },
    { key: 'ArrowLeft', from: 'Favoriten', to: 'Apps und Editoren' },
    { key: 'ArrowRight', from: 'Sammlungen', to: 'Spiele' },
    { key: 'ArrowLeft', from: 'Spiele', to: 'Sammlungen' },
    { key: 'Home', from: 'Favoriten', to: 'Spiele' },
    { key: 'End', from: 'Apps und Editoren', to: 'Sammlungen' },
  ])('$key on "$from" chooses and focuses "$to"', async ({ key, from, to }) => {
    const { button, tab, activeTab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    fireEvent.click(tab(from));
    tab(from).focus();
    await act(() => {
      fireEvent.keyDown(tab(from), { key });
    });
    expect(activeTab()).toEqual([to]);
    expect(document.activeElement).toBe(tab(to));
  });

  it('leaves other keys on the sub-tabs alone', () => {
    const { button, tab, activeTab } = renderLauncher();
    fireEvent.click(button('Bibliothek'));
    expect(fireEvent.keyDown(tab('Spiele'), { key: 'ArrowDown' })).toBe(true);
    expect(activeTab()).toEqual(['Spiele']);
  });
});
