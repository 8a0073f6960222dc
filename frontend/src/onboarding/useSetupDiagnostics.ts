// Reports how far first-run set-up got, and what blocked it, to setup diagnostics: the stage
// the page shows (one of the stages diagnostics knows) with its blocker, again whenever it
// changes, and again when sharing comes on for a new owner (a sign-in during set-up), so that
// the latest stage reaches the account that now shares.
import { useEffect, useRef } from 'preact/hooks';
import { on } from '../bridge';
import { recordSetupStatus, usageStatisticsOwner } from './api';

const kStages = ['account', 'audio', 'profile', 'bindings', 'readiness', 'ready', 'complete'];

// What blocks each stage when its step fails.
const kBlockers: Record<string, string> = {
  audio: 'audio_unavailable', profile: 'profile_unavailable', bindings: 'bindings_unavailable',
  readiness: 'readiness_failed',
};

// The stages whose step finds out for itself what blocks it.
export const kSelfReportingStages = ['audio', 'readiness'];

export function setupBlocker(stage: string, failed: boolean): string {
  return failed ? kBlockers[stage] || 'setup_failed' : 'none';
}

export function useSetupDiagnostics(stage: string, blocker: string) {
  const report = useRef({ stage, blocker });
  report.current = { stage, blocker };
  const sharing = useRef({ owner: '', enabled: false });
  const send = () => {
    const { stage: s, blocker: b } = report.current;
    const { owner, enabled } = sharing.current;
    // An empty blocker is one the stage's step has not found out yet: nothing goes until it has.
    if (!kStages.includes(s) || !b || !owner || owner === 'guest' || owner === 'pending' || !enabled) return;
    recordSetupStatus(owner, s, b).catch(() => {});
  };
  useEffect(() => {
    const take = (state: { owner: string; enabled: boolean }) => {
      const now = { owner: state.owner, enabled: !!state.enabled };
      const changed = now.owner !== sharing.current.owner || now.enabled !== sharing.current.enabled;
      sharing.current = now;
      if (changed) send();
    };
    usageStatisticsOwner().then(take, () => {});
    return on('ombrel:usage-statistics', take);
  }, []);
  useEffect(send, [stage, blocker]);
}
