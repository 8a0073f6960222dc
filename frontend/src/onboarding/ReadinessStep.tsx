// The readiness step of first-run set-up: the set-up is configured with the chosen microphone and
// the new profile, which becomes the active one; the checks show until the engine listens.
import { useEffect, useState } from 'preact/hooks';
import { captureDeviceId } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { configureSetup, setupStatus, type SetupOutcome } from './api';

export function ReadinessStep({ profileId, onReady }: { profileId: string; onReady: () => void }) {
  const [outcome, setOutcome] = useState<SetupOutcome | null>(null);
  const act = useAction();
  const configure = () => act.run(async () => {
    setOutcome(await configureSetup({ micDeviceId: (await captureDeviceId()) || '', createdProfileIds: [profileId], activeProfileId: profileId }));
  });
  useEffect(() => { configure(); }, [profileId]);
  // The engine starts in the background: the outcome is read again until it listens.
  useEffect(() => {
    if (!outcome || outcome.readiness?.listenerReady) return undefined;
    const timer = setTimeout(() => { setupStatus().then(setOutcome, () => {}); }, 500);
    return () => clearTimeout(timer);
  }, [outcome]);
  const listening = !!outcome?.readiness?.listenerReady && outcome.readiness.activeProfileId === profileId;
  return (
    <div class="card" id="setup-readiness" data-listening={listening ? 'true' : 'false'}>
      <h2>Getting ready</h2>
      <ul id="setup-checks">
        {(outcome?.readiness?.checks || []).map((c) => (
          <li key={c.name} class={c.passed ? 'ok' : 'error'}>{c.name}{c.detail ? `: ${c.detail}` : ''}</li>
        ))}
      </ul>
      {!listening && <p class="muted" role="status">Starting the voice engine…</p>}
      <span class="row">
        <button type="button" id="setup-readiness-retry" onClick={configure} disabled={act.busy}>Check again</button>
        <button type="button" id="setup-readiness-continue" disabled={!listening} onClick={onReady}>Continue</button>
      </span>
      <ErrorText id="setup-readiness-error" text={act.error} />
    </div>
  );
}
