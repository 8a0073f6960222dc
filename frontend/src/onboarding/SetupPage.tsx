// First-run setup as ActivationService keeps it, one stage at a time: welcome, the game, the
// demo of that game (offered for a first-party game; the demo itself says when the service
// cannot run it), the account, the microphone and voice, the profile with a first command, what
// it can press, the readiness of the engine, the first command spoken and seen to act, then
// completion and the tour. Each stage, and what blocked it, goes to setup diagnostics.
import { useEffect, useState } from 'preact/hooks';
import { listGames, type GameSummary } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { AccountStep } from './AccountStep';
import {
  activationStatus, advanceActivation, completeActivation, recordActivationEvent, skipOnboarding, type ActivationStatus,
  type AdvanceRequest,
} from './api';
import { AudioStep } from './AudioStep';
import { BindingsStep } from './BindingsStep';
import { DemoStep } from './DemoStep';
import { FirstCommand } from './FirstCommand';
import { ProfileStep } from './ProfileStep';
import { ReadinessStep } from './ReadinessStep';
import { ReadyTest } from './ReadyTest';
import { TourStep } from './TourStep';
import { kSelfReportingStages, setupBlocker, useSetupDiagnostics } from './useSetupDiagnostics';

// The steps by what the player does in them; the stored stages keep their IDs.
const stepNames: Record<string, string> = {
  welcome: 'Welcome', discovery: 'Your game', demo: 'Try it', account: 'Your account', audio: 'Microphone and voice',
  profile: 'Your profile', bindings: 'Keys to press', readiness: 'Getting ready', ready: 'Your first command',
  complete: 'Done',
};

export function SetupPage() {
  const [status, setStatus] = useState<ActivationStatus | null>(null);
  const [games, setGames] = useState<GameSummary[]>([]);
  const [gameId, setGameId] = useState('');
  const [acted, setActed] = useState(false);
  const [toured, setToured] = useState(false);
  // The blocker a step reports of itself, for the stage it was reported at.
  const [stepBlocker, setStepBlocker] = useState({ stage: '', blocker: 'none' });
  const act = useAction();
  useEffect(() => {
    act.run(async () => setStatus(await activationStatus()));
    listGames().then((g) => setGames((g || []).filter((x) => !x.disabled && x.id !== 'custom')), () => {});
  }, []);
  const advance = (request: AdvanceRequest) => act.run(async () => setStatus(await advanceActivation(request)));

  const stage = status?.stage || '';
  const profileId = status?.profileIds?.[0] || '';
  const game = games.find((g) => g.id === status?.selectedGameId);
  // Not known ('') until a step that finds out its own blocker has reported one for this stage.
  const ownBlocker = stepBlocker.stage === stage ? stepBlocker.blocker : kSelfReportingStages.includes(stage) ? '' : 'none';
  useSetupDiagnostics(stage, act.error ? setupBlocker(stage, true) : ownBlocker);
  const blockerOf = (at: string) => (blocker: string) => setStepBlocker({ stage: at, blocker });
  return (
    <section aria-labelledby="setup-title">
      <h1 id="setup-title">Set up Ombrel</h1>
      <p id="setup-stage" class="muted" data-stage={stage}>{stage && `Step: ${stepNames[stage] || stage}`}</p>
      {stage === 'welcome' && (
        <div class="card">
          <p>Ombrel listens for what you say and presses the keys of your game for you.</p>
          <button type="button" id="setup-start" onClick={() => {
            recordActivationEvent('welcome_completed').catch(() => {});
            advance({ stage: 'discovery' });
          }}>Get started</button>
        </div>
      )}
      {stage === 'discovery' && (
        <div class="card">
          <fieldset>
            <legend>Which game do you play?</legend>
            {games.map((g) => (
              <label key={g.id}><input type="radio" name="setup-game" value={g.id} checked={gameId === g.id}
                onChange={() => setGameId(g.id)} /> {g.name}</label>
            ))}
            <label><input type="radio" name="setup-game" value="" checked={gameId === ''} onChange={() => setGameId('')} /> Another game</label>
          </fieldset>
          <button type="button" id="setup-game-continue" onClick={() => advance(gameId
            ? { stage: 'demo', selectedGameId: gameId } : { stage: 'account' })}>Continue</button>
        </div>
      )}
      {stage === 'demo' && status?.selectedGameId && (
        <DemoStep gameId={status.selectedGameId} onDone={(tried) => advance({ stage: 'account', demoCompleted: tried })} />
      )}
      {stage === 'account' && (
        <AccountStep onChosen={(choice) => advance({ stage: 'audio', accountChoice: choice })} />
      )}
      {stage === 'audio' && (
        <AudioStep onBlocker={blockerOf('audio')} onDone={() => {
          recordActivationEvent('audio_setup_completed').catch(() => {});
          advance({ stage: 'profile' });
        }} />
      )}
      {stage === 'profile' && (
        <ProfileStep gameId={game?.id || ''} gameName={game?.name || ''}
          onCreated={(id) => advance({ stage: 'bindings', profileIds: [id] })} />
      )}
      {stage === 'bindings' && <BindingsStep profileId={profileId} onDone={() => advance({ stage: 'readiness' })} />}
      {stage === 'readiness' && (
        <ReadinessStep profileId={profileId} onBlocker={blockerOf('readiness')} onReady={() => {
          recordActivationEvent('setup_ready', status?.selectedGameId || '').catch(() => {});
          advance({ stage: 'ready' });
        }} />
      )}
      {stage === 'ready' && (
        <>
          <FirstCommand profileId={profileId} onActed={() => setActed(true)} />
          {status?.accountChoice === 'account' && <ReadyTest used={!!status.readyTestAttempted} />}
          <div class="card">
            {!acted && <p class="muted">Say your first command to finish, or finish now and try it later.</p>}
            <button type="button" id="setup-finish" onClick={() => act.run(async () => setStatus(await completeActivation()))}>
              {acted ? 'Finish set-up' : 'Finish without trying'}</button>
          </div>
        </>
      )}
      {stage === 'complete' && status?.offerTour && !toured && <TourStep onEnded={() => setToured(true)} />}
      {stage === 'complete' && (!status?.offerTour || toured) && (
        <p id="setup-done" class="ok">Ombrel is set up. You can change anything later on its pages.</p>
      )}
      {stage && stage !== 'complete' && (
        <button type="button" id="setup-skip" onClick={() => act.run(async () => setStatus(await skipOnboarding()))}>Skip setup</button>
      )}
      <ErrorText id="setup-error" text={act.error} />
    </section>
  );
}
