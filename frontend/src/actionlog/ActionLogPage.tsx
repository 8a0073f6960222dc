// The action log: today's figures, then every entry of the signed-in owner, newest first, with
// the images vision kept for its entries.
import { clearActionLog } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useStore } from '../store';
import type { ActionLogEntry } from '../types';
import { AttachmentImage } from './AttachmentImage';
import { reloadActionLog } from './reload';

function describe(e: ActionLogEntry): string {
  if (e.kind === 'vision' || e.kind === 'watcher') return e.visual?.decision || e.visual?.prompt || e.kind;
  return e.actionName || e.resolvedAction || 'nothing matched';
}

export function ActionLogPage() {
  const s = useStore();
  const clear = useAction();
  const m = s.metrics;
  return (
    <section aria-labelledby="actionlog-title">
      <h1 id="actionlog-title">Action log</h1>
      <div class="card">
        <h2>Today</h2>
        <dl id="action-metrics" class="metrics">
          <dt>Commands</dt><dd id="metric-commands">{m ? m.commandsToday : 0}</dd>
          <dt>Average time</dt><dd id="metric-latency">{m ? m.avgLatencyMs : 0} ms</dd>
          <dt>Answered from cache</dt><dd id="metric-cache">{Math.round((m ? m.cacheHitRate : 0) * 100)} %</dd>
          <dt>Watchers</dt><dd id="metric-watchers">{m ? `${m.activeWatchers} of ${m.maxWatchers}` : '0 of 0'}</dd>
        </dl>
      </div>
      <div class="card">
        <div class="row">
          <h2>Entries</h2>
          <button type="button" id="action-log-refresh" onClick={() => clear.run(reloadActionLog)}>Refresh</button>
          <button type="button" id="action-log-clear" disabled={clear.busy || !s.log.length}
            onClick={() => clear.run(clearActionLog)}>Clear</button>
        </div>
        <ErrorText text={clear.error} />
        {!s.log.length && <p class="muted">Nothing logged yet.</p>}
        <ol id="action-log-entries" class="log">
          {s.log.map((e) => (
            <li key={e.id} data-entry-id={e.id} class={e.success ? 'done' : 'failed'}>
              <span class="muted">{(e.timestamp || '').replace('T', ' ').slice(0, 19)}</span>
              {e.phrase && <span class="phrase">“{e.phrase}”</span>}
              <span class="arrow" aria-hidden="true">→</span>
              <span class="action">{describe(e)}</span>
              {e.gameName && <span class="muted">{e.gameName}</span>}
              <span class="outcome">{e.success ? 'done' : 'failed'}{e.latencyMs ? ` · ${e.latencyMs} ms` : ''}</span>
              {e.responseText && <span class="muted reply">{e.responseText}</span>}
              {(e.visual?.attachments || []).map((a) => <AttachmentImage key={a.id} entryId={e.id} attachment={a} />)}
            </li>
          ))}
        </ol>
      </div>
    </section>
  );
}
