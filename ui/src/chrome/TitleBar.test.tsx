import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';

import { HostContext } from '../host/context';
import { FakeHost } from '../host/fake-host';
import { TitleBar } from './TitleBar';

afterEach(cleanup);

function renderTitleBar(host = new FakeHost(), trailing?: ComponentChildren) {
  const view = render(
    <HostContext.Provider value={host}>
      <TitleBar trailing={trailing} />
    </HostContext.Provider>,
  );
  const bar = view.container.querySelector('header.topbar') as HTMLElement;
  return { host, bar };
}

describe('TitleBar', () => {
  it('shows the round logo without alternative text and the brand name', () => {
    const { bar } = renderTitleBar();
    const brand = bar.querySelector('.brand')!;
    expect(brand.querySelector('img')!.getAttribute('src')).toBe('/logo_clear.png');
    expect(brand.querySelector('img')!.getAttribute('alt')).toBe('');
    expect(brand.querySelector('span')!.textContent).toBe('DuneKIT');
  });

  it('places trailing content between the brand and the drag area', () => {
    const { bar } = renderTitleBar(new FakeHost(), <i class="extra" />);
    expect([...bar.children].map((child) => child.className)).toEqual(['brand', 'extra', 'drag', 'win-btns']);
  });

  it.each([
    { label: 'Minimieren', op: 'minimize', glyph: 'M1 5h8v1H1z', close: false },
    { label: 'Maximieren', op: 'toggleMaximize', glyph: 'M1.5 1.5h7v7h-7z', close: false },
    { label: 'Schließen', op: 'close', glyph: 'M1.2 2.1l.9-.9L5 4.1', close: true },
  ])('"$label" asks the window to $op', ({ label, op, glyph, close }) => {
    const { host } = renderTitleBar();
    const button = screen.getByRole('button', { name: label });
    // Named by the tooltip alone: the same text as name and as description would be read out twice.
    expect([button.getAttribute('title'), button.hasAttribute('aria-label')]).toEqual([label, false]);
    expect(button.getAttribute('type')).toBe('button');
    expect(button.classList.contains('close')).toBe(close);
    expect(button.querySelector('svg')!.getAttribute('viewBox')).toBe('0 0 10 10');
    expect(button.querySelector('path')!.getAttribute('d')).toContain(glyph);
    fireEvent.click(button);
    expect(host.windowOps()).toEqual([op]);
  });

  it('moves the window on a press and move of the drag area and toggles maximise on its double click', () => {
    const { host, bar } = renderTitleBar();
    const drag = bar.querySelector('.drag')!;
    fireEvent.mouseDown(drag, { button: 0, detail: 1, screenX: 10, screenY: 10 });
    fireEvent.mouseMove(window, { buttons: 1, screenX: 30, screenY: 10 });
    fireEvent.mouseUp(window);
    fireEvent.mouseDown(drag, { button: 0, detail: 2 });
    fireEvent.mouseDown(drag, { button: 2, detail: 1 });
    expect(host.windowOps()).toEqual(['startDragging', 'toggleMaximize']);
  });

  it('does nothing on a press of the brand', () => {
    const { host, bar } = renderTitleBar();
    fireEvent.mouseDown(bar.querySelector('.brand span')!, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar.querySelector('.brand img')!, { button: 0, detail: 2 });
    expect(host.calls).toEqual([]);
  });
});
