// One watcher's own state as the engine reports it: running, waiting (and why), paused after a
// fault of the gateway or the account, stopped, or disabled by its own errors; its last error and
// its last trigger, also from before the page was opened. A watcher the rules refuse shows why.
import type { Watcher } from './vision_api';

const waiting: Record<string, string> = {
  unfocused: 'waiting for its window to be in front',
  not_found: 'waiting for its window to open',
  afk: 'waiting for you to come back to the keyboard',
};

function stateText(w: Watcher): string {
  const st = w.status;
  if (!st) return w.enabled ? '' : 'off';
  switch (st.state) {
    case 'running': return 'running';
    case 'waiting': return waiting[st.waitingReason || ''] || 'waiting';
    case 'paused': return 'paused: the vision service is not answering';
    case 'disabled': return 'disabled after repeated errors';
    default: return w.enabled ? 'stopped' : 'off';
  }
}

export function WatcherStatusLine({ watcher }: { watcher: Watcher }) {
  if (watcher.error) {
    return <span class="error watcher-status" data-state="invalid">Needs fixing: {watcher.error}</span>;
  }
  const st = watcher.status;
  return (
    <span class="muted watcher-status" data-state={st?.state || ''}>
      {stateText(watcher)}
      {st?.lastError && <> — last error: {st.lastError}</>}
      {st?.lastTriggerAt && <> — last triggered {new Date(st.lastTriggerAt).toLocaleTimeString()}: {st.lastTriggerResult}</>}
    </span>
  );
}
