// One watcher's own state as the engine reports it: running, waiting (and why), paused after a
// fault of the gateway or the account, stopped, or disabled by its own errors; its last error and
// its last trigger, also from before the page was opened. A watcher the rules refuse shows why.
import type { Watcher } from './vision_api';

const waiting: Record<string, string> = {
  unfocused: 'waiting for its window to be in front',
  not_found: 'waiting for its window to open',
  minimised: 'waiting for its window to be restored',
  not_drawn: 'waiting for its window to draw itself',
  covered: 'waiting for its window to be uncovered',
  memory: 'waiting for memory for its picture',
  too_large: 'waiting for its picture to fit in memory: watch a smaller part of its window, or make the window smaller',
  afk: 'waiting for you to come back to the keyboard',
};

// Whose the fix is: the player's (sign in), the gateway's, or nobody's (it is not answering).
const paused: Record<string, string> = {
  signed_out: 'paused: sign in to use the vision service',
  gateway_refused: 'paused: the vision service refused the request',
  unreadable_answer: 'paused: the vision service gave an answer that could not be read',
  recognizer_busy: 'paused: text recognition is busy',
  unreachable: 'paused: the vision service is not answering',
};

function stateText(w: Watcher): string {
  const st = w.status;
  if (!st) return w.enabled ? '' : 'off';
  switch (st.state) {
    case 'running': return 'running';
    case 'waiting': return waiting[st.waitingReason || ''] || 'waiting';
    case 'paused': return paused[st.pauseReason || ''] || paused.unreachable;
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
