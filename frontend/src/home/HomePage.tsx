// Home: the engine's state and level, the last thing heard and what it did, start, stop and
// mute, and the readiness report with what is missing and where to fix it.
import { useEffect, useState } from 'preact/hooks';
import { mute, readiness, startEngine, stopEngine, unmute } from '../api';
import { ErrorText } from '../components/ErrorText';
import { Meter } from '../components/Meter';
import { ReadinessChecks } from '../components/ReadinessChecks';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import { activeProfileId, set, useStore } from '../store';
import type { SetupReadiness } from '../types';
import { ActionLog } from './ActionLog';

export function HomePage() {
  const s = useStore();
  const engine = useAction();
  const [report, setReport] = useState<SetupReadiness | null>(null);
  const check = useAction();
  const active = s.profiles.find((p) => p.id === activeProfileId(s));
  const state = s.engine?.state || 'unknown';

  // Read again on each engine state: a quick succession of states overlaps the reads.
  const take = useLatest(setReport);
  const loadReport = () => check.run(() => take(readiness));
  useEffect(() => { loadReport(); }, [state, active?.id]);

  return (
    <section aria-labelledby="home-title">
      <h1 id="home-title">Home</h1>
      <div class="card">
        <div class="row">
          <span id="engine-state" class="state" data-state={state}>{state}</span>
          <span class="muted" id="active-profile">{active ? `Profile: ${active.name}` : 'No profile active'}</span>
        </div>
        <Meter id="audio-level" level={s.engine?.audioLevel || 0} label="Microphone level" />
        <div class="row">
          <button type="button" id="engine-start" disabled={engine.busy} onClick={() => engine.run(startEngine)}>Start listening</button>
          <button type="button" id="engine-stop" disabled={engine.busy} onClick={() => engine.run(stopEngine)}>Stop</button>
          <button type="button" id="engine-mute" aria-pressed={s.muted} disabled={engine.busy}
            onClick={() => engine.run(async () => { await (s.muted ? unmute() : mute()); set({ muted: !s.muted }); })}>
            {s.muted ? 'Unmute replies' : 'Mute replies'}
          </button>
        </div>
        {s.engine?.inputWarning === 'no_sound' &&
          <p class="warning">The last push-to-talk press heard no sound. Check the microphone in Settings.</p>}
        <p>Last heard: <q id="transcript">{s.lastHeard}</q>{!s.lastHeard && <span class="muted">nothing yet</span>}</p>
        <ErrorText id="engine-error" text={engine.error} />
      </div>
      <div class="card">
        <h2>What happened</h2>
        <ActionLog entries={s.log} />
      </div>
      <div class="card">
        <h2>Ready to play?</h2>
        {report && (
          <p id="readiness-summary" class={report.ready ? 'ok' : 'warning'}>
            {report.ready ? 'Everything is ready.' : 'Something still needs setting up:'}
          </p>
        )}
        <ReadinessChecks id="readiness" checks={report?.checks || []} profileId={active?.id || ''} onChanged={loadReport} />
        <button type="button" onClick={loadReport} disabled={check.busy}>Check again</button>
        <ErrorText text={check.error} />
      </div>
    </section>
  );
}
