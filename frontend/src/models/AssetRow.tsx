// One asset: its name, size and state, a progress bar while it downloads, and what can be done
// with it now. The state reads as the asset service names it.
export type AssetRowData = {
  id: string; label: string; size: number; status: string; error?: string; progress?: number;
  bytesComplete?: number; source?: string;
};

export type AssetRowActions = {
  onInstall: () => void; onPause: () => void; onResume: () => void; onRetry: () => void; onRemove: () => void;
};

function megabytes(n: number): string {
  return n > 0 ? `${(n / 1048576).toFixed(1)} MB` : '';
}

export function AssetRow({ row, busy, actions }: { row: AssetRowData; busy: boolean; actions: AssetRowActions }) {
  const running = row.status === 'queued' || row.status === 'downloading' || row.status === 'installing';
  const installed = row.status === 'downloaded' || row.status === 'stale';
  const pct = Math.round((row.progress || 0) * 100);
  const button = (name: string, onClick: () => void) => (
    <button type="button" data-action={name.toLowerCase()} aria-label={`${name} ${row.label}`} disabled={busy}
      onClick={onClick}>{name}</button>
  );
  return (
    <li class="row asset" data-asset={row.id} data-status={row.status}>
      <span class="grow">{row.label} <span class="muted">{row.id}</span></span>
      <span class="muted asset-size">{megabytes(row.size)}</span>
      <span class="status">{row.status}</span>
      {row.source === 'bundled' && <span class="muted">bundled</span>}
      {row.status === 'downloading' && (
        <progress max={100} value={pct} aria-label={`Downloading ${row.label}`}>{pct}%</progress>
      )}
      {row.status === 'missing' && button('Install', actions.onInstall)}
      {running && button('Pause', actions.onPause)}
      {row.status === 'paused' && button('Resume', actions.onResume)}
      {row.status === 'errored' && button('Retry', actions.onRetry)}
      {installed && row.source !== 'bundled' && button('Remove', actions.onRemove)}
      {row.error && <span class="error" role="alert">{row.error}</span>}
    </li>
  );
}
