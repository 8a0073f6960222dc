// One asset: its name, size and state, a progress bar while it downloads, and what can be done
// with it now. The state reads as the asset service names it.
export type AssetRowData = {
  id: string; label: string; size: number; status: string; error?: string; progress?: number;
  bytesComplete?: number; source?: string;
};

export type AssetRowActions = {
  onInstall: () => void; onPause: () => void; onResume: () => void; onRetry: () => void; onRemove: () => void;
};

// Small files in KB, so no size reads "0.0 MB".
export function sizeText(n: number): string {
  if (!(n > 0)) return '';
  if (n >= 104858) return `${(n / 1048576).toFixed(1)} MB`;
  return n >= 1024 ? `${Math.round(n / 1024)} KB` : `${n} bytes`;
}

// The asset service's states in the player's words.
const kStatusWords: Record<string, string> = {
  missing: 'Not installed', queued: 'Waiting', downloading: 'Downloading', installing: 'Installing',
  downloaded: 'Installed', stale: 'Update available', paused: 'Paused', errored: 'Failed',
};

export function statusText(status: string): string {
  return kStatusWords[status] || 'Unknown';
}

// A failed download in the player's words; the transfer's own text stays in the tooltip.
export function downloadErrorText(raw: string): string {
  // The files arrived whole; putting them in place failed.
  if (raw.startsWith('install downloaded files: ')) {
    if (/no space|disk full|permission denied|read-only/i.test(raw)) return 'The model could not be saved on this computer (disk full or not writable).';
    return 'The download arrived, but the model could not be unpacked and put in place. Try again; if it fails again, the model on the server is damaged.';
  }
  const status = /HTTP status (\d{3})|HTTP (\d{3})/.exec(raw);
  if (status) return `The download stopped: the server answered ${status[1] || status[2]}.`;
  if (/sha256 mismatch|more than \d+ bytes|range that was not asked/i.test(raw)) {
    return 'The download arrived damaged (it does not match what the server listed). Try again.';
  }
  if (/plain http|download URL|URL scheme/i.test(raw)) return 'The server gave an address this program does not download from.';
  if (/timed? ?out|deadline/i.test(raw)) return 'The download stopped: the server took too long to answer.';
  if (/resolve|couldn't connect|could not connect|connection refused/i.test(raw)) return 'The download could not start: the server cannot be reached.';
  if (/reset|closed|recv failure|partial file|transfer closed|eof|connection/i.test(raw)) {
    return 'The download stopped: the server closed the connection.';
  }
  if (/no space|disk full|permission denied|read-only/i.test(raw)) return 'The model could not be saved on this computer (disk full or not writable).';
  return 'The download failed. Try again.';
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
      <span class="grow">{row.label}</span>
      <span class="muted asset-size">{sizeText(row.size)}</span>
      <span class="status">{statusText(row.status)}</span>
      {row.source === 'bundled' && <span class="muted">bundled</span>}
      {row.status === 'downloading' && (
        <progress max={100} value={pct} aria-label={`Downloading ${row.label}`}>{pct}%</progress>
      )}
      {row.status === 'missing' && button('Install', actions.onInstall)}
      {running && button('Pause', actions.onPause)}
      {row.status === 'paused' && button('Resume', actions.onResume)}
      {row.status === 'errored' && button('Retry', actions.onRetry)}
      {installed && row.source !== 'bundled' && button('Remove', actions.onRemove)}
      {row.error && <span class="error" role="alert" title={row.error}>{downloadErrorText(row.error)}</span>}
    </li>
  );
}
