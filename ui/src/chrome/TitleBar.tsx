import type { ComponentChildren } from 'preact';

import { useHost } from '../host/context';
import { LOGO_SRC, PRODUCT_NAME } from '../product';
import { onDragAreaMouseDown } from './drag-area';
import { WindowButtons } from './WindowButtons';

/** The page-drawn title bar of the frameless window: brand, optional trailing content, drag area, window buttons. */
export function TitleBar({ trailing }: { trailing?: ComponentChildren }) {
  const host = useHost();
  return (
    <header class="topbar">
      <div class="brand">
        <img src={LOGO_SRC} alt="" />
        <span>{PRODUCT_NAME}</span>
      </div>
      {trailing}
      <div class="drag" onMouseDown={(event) => onDragAreaMouseDown(host, event)} />
      <WindowButtons class="win-btns" tooltips />
    </header>
  );
}
