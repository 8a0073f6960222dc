// The action log follows its events: a change or a clear reloads the owner's entries, and the
// day's figures come with each change.
import { actionLogMetrics, actionLogSnapshot } from '../api';
import { on } from '../bridge';
import { latest } from '../components/useLatest';
import { set } from '../store';
import type { ActionLogMetrics } from '../api';
import type { ActionLogEntry } from '../types';

const take = latest((v: { log: ActionLogEntry[]; metrics: ActionLogMetrics }) => set(v));

export function reloadActionLog(): Promise<void> {
  return take(async () => {
    const [snap, metrics] = await Promise.all([actionLogSnapshot(), actionLogMetrics()]);
    return { log: (snap && snap.entries) || [], metrics };
  });
}

export function followActionLog(): void {
  const reload = () => { reloadActionLog().catch(() => {}); };
  on('ombrel:action-log-updated', reload);
  on('ombrel:action-log-cleared', reload);
  on('ombrel:metrics', (m: ActionLogMetrics) => { if (m && typeof m === 'object') set({ metrics: m }); });
}
