// First-run setup as ActivationService keeps it: welcome, the game, the demo of that game
// (offered for a first-party game; the demo itself says when the service cannot run it), then
// the account and the rest of the set-up on their own pages.
import { useEffect, useState } from 'preact/hooks';
import { listGames, type GameSummary } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { set } from '../store';
import { activationStatus, advanceActivation, recordActivationEvent, skipOnboarding, type ActivationStatus } from './api';
import { DemoStep } from './DemoStep';

export function SetupPage() {
  const [status, setStatus] = useState<ActivationStatus | null>(null);
  const [games, setGames] = useState<GameSummary[]>([]);
  const [gameId, setGameId] = useState('');
  const act = useAction();
  useEffect(() => {
    act.run(async () => setStatus(await activationStatus()));
    listGames().then((g) => setGames((g || []).filter((x) => !x.disabled && x.id !== 'custom')), () => {});
  }, []);
  const advance = (request: Parameters<typeof advanceActivation>[0]) =>
    act.run(async () => setStatus(await advanceActivation(request)));

  const stage = status?.stage || '';
  return (
    <section aria-labelledby="setup-title">
      <h1 id="setup-title">Set up Ombrel</h1>
      <p id="setup-stage" class="muted" data-stage={stage}>{stage && `Step: ${stage}`}</p>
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
      {stage && !['welcome', 'discovery', 'demo'].includes(stage) && (
        <div class="card">
          <p id="setup-next">Sign in or continue as a guest on the Account page, then pick your microphone and create a profile.</p>
          <button type="button" onClick={() => set({ page: 'account' })}>Open Account</button>
        </div>
      )}
      {stage && stage !== 'complete' && (
        <button type="button" id="setup-skip" onClick={() => act.run(async () => setStatus(await skipOnboarding()))}>Skip setup</button>
      )}
      <ErrorText id="setup-error" text={act.error} />
    </section>
  );
}
