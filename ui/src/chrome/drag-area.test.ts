import { describe, expect, it } from 'vitest';

import { FakeHost } from '../host/fake-host';
import { DRAG_THRESHOLD_PX, onDragAreaMouseDown } from './drag-area';

function press(button: number, detail: number): MouseEvent {
  return new MouseEvent('mousedown', { button, detail, cancelable: true, screenX: 100, screenY: 50 });
}

function move(dx: number, dy: number, buttons = 1): MouseEvent {
  return new MouseEvent('mousemove', { buttons, screenX: 100 + dx, screenY: 50 + dy });
}

describe('onDragAreaMouseDown', () => {
  it.each([
    { press: 'primary single', button: 0, detail: 1, ops: ['startDragging'], prevented: true },
    { press: 'primary double', button: 0, detail: 2, ops: ['toggleMaximize'], prevented: true },
    { press: 'primary triple', button: 0, detail: 3, ops: ['startDragging'], prevented: true },
    { press: 'middle', button: 1, detail: 1, ops: [], prevented: false },
    { press: 'secondary', button: 2, detail: 1, ops: [], prevented: false },
    { press: 'secondary double', button: 2, detail: 2, ops: [], prevented: false },
  ])('$press press, then a held move past the threshold → $ops', ({ button, detail, ops, prevented }) => {
    const host = new FakeHost();
    const target = new EventTarget();
    const event = press(button, detail);
    onDragAreaMouseDown(host, event, target);
    target.dispatchEvent(move(DRAG_THRESHOLD_PX, 0));
    expect(host.windowOps()).toEqual(ops);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it.each([
    { case: 'no move', moves: [], ops: [] },
    { case: 'moves within the threshold', moves: [move(5, 0), move(-5, 5), move(4, 6)], ops: [] },
    { case: 'one diagonal move past it', moves: [move(6, 6)], ops: ['startDragging'] },
    {
      case: 'many moves past it: one drag',
      moves: [move(9, 0), move(30, 0), move(60, 9)],
      ops: ['startDragging'],
    },
    { case: 'a move without the button held ends the press', moves: [move(20, 0, 0), move(30, 0)], ops: [] },
    {
      case: 'a release ends the press',
      moves: [new MouseEvent('mouseup'), move(30, 0)],
      ops: [],
    },
  ])('a single press: $case → $ops', ({ moves, ops }) => {
    const host = new FakeHost();
    const target = new EventTarget();
    onDragAreaMouseDown(host, press(0, 1), target);
    for (const event of moves) target.dispatchEvent(event);
    expect(host.windowOps()).toEqual(ops);
  });

  it('a double click without moving toggles maximise once and never starts a drag', () => {
    const host = new FakeHost();
    const target = new EventTarget();
    onDragAreaMouseDown(host, press(0, 1), target);
    target.dispatchEvent(new MouseEvent('mouseup'));
    onDragAreaMouseDown(host, press(0, 2), target);
    target.dispatchEvent(new MouseEvent('mouseup'));
    expect(host.windowOps()).toEqual(['toggleMaximize']);
  });

  it('ignores a refused window operation', async () => {
    const host = new FakeHost();
    host.startDragging = () => Promise.reject('window operation refused');
    host.toggleMaximize = () => Promise.reject('window operation refused');
    const target = new EventTarget();
    // An unhandled rejection would fail the run.
    onDragAreaMouseDown(host, press(0, 1), target);
    target.dispatchEvent(move(20, 0));
    onDragAreaMouseDown(host, press(0, 2), target);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
