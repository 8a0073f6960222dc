// The frameless window's title bar: drag it to move the window, and the minimise and close
// buttons. Without a window (a browser on the bridge's address) the calls do nothing.
import { beginWindowMove, closeWindow, minimiseWindow } from '../api';

export function TitleBar({ version }: { version: string }) {
  function onMouseDown(e: MouseEvent) {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    e.preventDefault();
    beginWindowMove(e.screenX, e.screenY).catch(() => {});
  }
  return (
    <header class="titlebar" onMouseDown={onMouseDown}>
      <span class="brand">Ombrel</span>
      <span id="version" class="muted">{version}</span>
      <span class="spacer" />
      <button type="button" id="window-minimise" class="window-button" aria-label="Minimise window"
        onClick={() => minimiseWindow().catch(() => {})}>–</button>
      <button type="button" id="window-close" class="window-button close" aria-label="Close window"
        onClick={() => closeWindow().catch(() => {})}>×</button>
    </header>
  );
}
