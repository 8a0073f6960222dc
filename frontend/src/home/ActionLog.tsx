// The action log: what the latest heard phrases did, newest first (the page has them all).
import type { ActionLogEntry } from '../types';

export function ActionLog({ entries }: { entries: ActionLogEntry[] }) {
  if (!entries.length) return <p class="muted">Nothing yet. Say a command once a profile is active.</p>;
  return (
    <ol id="action-log" class="log">
      {entries.slice(0, 10).map((e) => (
        <li key={e.id || e.timestamp} class={e.success ? 'done' : 'failed'}>
          <span class="phrase">“{e.phrase}”</span>
          <span class="arrow" aria-hidden="true">→</span>
          <span class="action">{e.actionName || e.resolvedAction || 'nothing matched'}</span>
          {e.inputSummary && <span class="muted">[{e.inputSummary}]</span>}
          <span class="outcome">{e.success ? 'done' : 'failed'}</span>
          {e.responseText && <span class="muted reply">{e.responseText}</span>}
        </li>
      ))}
    </ol>
  );
}
