import { describe, expect, it } from 'vitest';

import { FakeHost } from '../host/fake-host';
import { onDragAreaMouseDown } from './drag-area';

function press(button: number, detail: number): MouseEvent {
  return new MouseEvent('mousedown', { button, detail, cancelable: true });
}

describe('onDragAreaMouseDown', () => {
  it.each([
    { press: 'primary single', button: 0, detail: 1, ops: ['startDragging'], prevented: true },
    { press: 'primary double', button: 0, detail: 2, ops: ['toggleMaximize'], prevented: true },
    { press: 'primary triple', button: 0, detail: 3, ops: ['startDragging'], prevented: true },
    { press: 'middle', button: 1, detail: 1, ops: [], prevented: false },
    { press: 'secondary', button: 2, detail: 1, ops: [], prevented: false },
    { press: 'secondary double', button: 2, detail: 2, ops: [], prevented: false },
  ])('$press press → $ops', ({ button, detail, ops, prevented }) => {
    const host = new FakeHost();
    const event = press(button, detail);
    onDragAreaMouseDown(host, event);
    expect(host.windowOps()).toEqual(ops);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('ignores a refused window operation', async () => {
    const host = new FakeHost();
    host.startDragging = () => Promise.reject('window operation refused');
    host.toggleMaximize = () => Promise.reject('window operation refused');
    // An unhandled rejection would fail the run.
    onDragAreaMouseDown(host, press(0, 1));
    onDragAreaMouseDown(host, press(0, 2));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
