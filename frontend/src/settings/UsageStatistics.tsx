// The usage-statistics switch: the one choice on sharing product analytics and anonymous
// statistics. The service answers with its state (owner, decision, epoch, a warning) and tells
// the page of every change through "ombrel:usage-statistics".
import { useEffect, useState } from 'preact/hooks';
import { call, on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';

export interface UsageStatisticsState {
  owner: string;
  decision: string;
  enabled: boolean;
  ready: boolean;
  epoch: number;
  disclosureVersion: number;
  prompt: boolean;
  warning: string;
}

const getState = () => call<UsageStatisticsState>('UsageStatisticsService', 'GetState');
const setEnabled = (owner: string, epoch: number, enabled: boolean) =>
  call<UsageStatisticsState>('UsageStatisticsService', 'SetEnabled', owner, epoch, enabled);

export function UsageStatistics() {
  const [state, setState] = useState<UsageStatisticsState | null>(null);
  const act = useAction();
  const take = useLatest(setState);
  useEffect(() => {
    take(getState).catch(() => {});
    return on('ombrel:usage-statistics', (s) => take.pushed(s as UsageStatisticsState));
  }, []);
  const shared = !!state && (state.enabled || state.decision === 'accepted');
  const toggle = () => {
    if (!state) return;
    act.run(() => take(() => setEnabled(state.owner, state.epoch, !shared)));
  };
  return (
    <section class="card" id="usage-statistics" aria-labelledby="usage-statistics-title">
      <h2 id="usage-statistics-title">Usage statistics</h2>
      <p>Share which features are used and how well they work, without what you say, type or name.</p>
      <label class="row">
        <input type="checkbox" id="usage-statistics-enabled" checked={shared}
          disabled={!state || state.owner === 'pending' || act.busy} onChange={toggle} />
        Share usage statistics
      </label>
      {state && state.prompt && <p id="usage-statistics-prompt">You have not chosen yet; sharing is off.</p>}
      {state && state.warning && <p class="warning" id="usage-statistics-warning" role="status">{state.warning}</p>}
      <ErrorText id="usage-statistics-error" text={act.error} />
    </section>
  );
}
