// The readiness step of first-run set-up: the set-up is configured with the chosen microphone and
// the new profile, which becomes the active one. Until the engine listens the step shows the
// same checks as Home, each with a way to the page that fixes it, and tries again once the
// checks pass (the player comes back from installing a model, say).
import { useEffect, useState } from 'preact/hooks';
import { captureDeviceId, getSettings, readiness } from '../api';
import { ErrorText } from '../components/ErrorText';
import { ReadinessChecks } from '../components/ReadinessChecks';
import { Microphone } from '../settings/Microphone';
import { useAction } from '../components/useAction';
import { set } from '../store';
import type { SetupReadiness } from '../types';
import { configureSetup, type SetupOutcome } from './api';

export function ReadinessStep({ profileId, onReady, onBlocker }: {
  profileId: string; onReady: () => void; onBlocker?: (blocker: string) => void;
}) {
  const [outcome, setOutcome] = useState<SetupOutcome | null>(null);
  const [report, setReport] = useState<SetupReadiness | null>(null);
  const [noMic, setNoMic] = useState(false);
  const act = useAction();
  const configure = () => act.run(async () => {
    const mic = (await captureDeviceId()) || String((await getSettings())?.audio?.micDeviceId || '');
    setNoMic(!mic);
    if (!mic) return;
    let failed: unknown = null;
    try {
      setOutcome(await configureSetup({ micDeviceId: mic, createdProfileIds: [profileId], activeProfileId: profileId }));
    } catch (err) {
      failed = err;
    }
    const now = await readiness();
    setReport(now);
    // While a check fails, the checks say what is missing and where to fix it; the engine's own
    // error would repeat it in its internal names.
    if (failed && (!now || now.ready)) throw failed;
  });
  useEffect(() => { configure(); }, [profileId]);
  const listening = outcome?.state === 'configured' && !!outcome.readiness?.listenerReady
    && outcome.readiness.activeProfileId === profileId;
  // The engine starts in the background: the checks are read again until it listens, and the
  // set-up is tried again as soon as they all pass.
  useEffect(() => {
    if (listening || act.busy) return undefined;
    const timer = setTimeout(() => {
      readiness().then((r) => {
        setReport(r);
        if (r?.ready && !report?.ready) configure();
      }, () => {});
    }, 1000);
    return () => clearTimeout(timer);
  }, [listening, act.busy, report]);
  // What keeps the player here, for setup diagnostics: no microphone, or a check that fails
  // (an engine that is only starting blocks nothing).
  // Nothing is reported before the first check has said how things stand.
  const known = noMic || listening || !!act.error || !!report;
  const blocker = noMic ? 'audio_unavailable' : !listening && (act.error || (report && !report.ready))
    ? 'readiness_failed' : 'none';
  useEffect(() => { if (known) onBlocker?.(blocker); }, [known, blocker]);
  const checks = (listening ? outcome?.readiness?.checks : report?.checks) || [];
  // The saved microphone is gone (an unplugged headset): the ones there are, to choose from
  // here; the set-up goes on once the checks pass.
  const micGone = !listening && checks.some((c) => c.name === 'Microphone' && !c.passed);
  return (
    <div class="card" id="setup-readiness" data-listening={listening ? 'true' : 'false'}>
      <h2>Getting ready</h2>
      <ReadinessChecks id="setup-checks" checks={checks} profileId={profileId} onChanged={configure} />
      {micGone && <Microphone />}
      {noMic && (
        <p class="warning" id="setup-no-mic">Choose a microphone first.{' '}
          <button type="button" data-fix="settings" onClick={() => set({ page: 'settings' })}>Fix</button></p>
      )}
      {!listening && (
        <p class="muted" role="status">{report && !report.ready
          ? 'The voice engine starts once everything above is ready.' : 'Starting the voice engine…'}</p>
      )}
      <span class="row">
        <button type="button" id="setup-readiness-retry" onClick={configure} disabled={act.busy}>Check again</button>
        <button type="button" id="setup-readiness-continue" disabled={!listening} onClick={onReady}>Continue</button>
      </span>
      <ErrorText id="setup-readiness-error" text={act.error} />
    </div>
  );
}
