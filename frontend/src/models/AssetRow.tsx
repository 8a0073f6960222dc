// One asset: its name, size and state, a progress bar while it downloads, and what can be done.
export type AssetRowData = {
  id: string; label: string; size: number; status: string; error?: string; progress?: number; source?: string;
};

function megabytes(n: number): string {
  return n > 0 ? `${(n / 1048576).toFixed(1)} MB` : '';
}

export function AssetRow({ row, onInstall, onRetry, onRemove }: {
  row: AssetRowData; onInstall: () => void; onRetry: () => void; onRemove: () => void;
}) {
  const busy = row.status === 'queued' || row.status === 'downloading' || row.status === 'installing';
  const installed = row.status === 'downloaded' || row.status === 'stale';
  const pct = Math.round((row.progress || 0) * 100);
  return (
    <li class="row asset" data-asset={row.id} data-status={row.status}>
      <span class="grow">{row.label} <span class="muted">{row.id}</span></span>
      <span class="muted">{megabytes(row.size)}</span>
      <span class="status">{row.source === 'bundled' ? 'built in' : row.status}</span>
      {row.status === 'downloading' && (
        <progress max={100} value={pct} aria-label={`Downloading ${row.label}`}>{pct}%</progress>
      )}
      {(row.status === 'missing' || row.status === 'available' || row.status === 'paused') && (
        <button type="button" onClick={onInstall}>Install</button>
      )}
      {row.status === 'errored' && <button type="button" onClick={onRetry}>Retry</button>}
      {installed && row.source !== 'bundled' && !busy && <button type="button" onClick={onRemove}>Remove</button>}
      {row.error && <span class="error" role="alert">{row.error}</span>}
    </li>
  );
}
