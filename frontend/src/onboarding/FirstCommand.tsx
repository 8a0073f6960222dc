// The first spoken command of set-up: the guided starter phrase when the engine offers one
// (armed, then followed stage by stage), else the player's own command; either way the step
// is done when the action log shows a command that acted after the step opened.
import { useEffect, useRef, useState } from 'preact/hooks';
import { getProfile, suggestStarters } from '../api';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useStore } from '../store';
import { armGuidedCommand, guidedCommand, type GuidedCommand } from './api';

const recoveryText: Record<string, string> = {
  sign_in: 'Sign in to be taught a first command in your own words.',
  profiles: 'Your profile is not the one the engine runs.',
  // The suggestions come from the game's key bindings; the player's own commands are not theirs.
  bindings: 'Ombrel cannot suggest a command from this game\'s key bindings yet.',
  generate: 'Ombrel has no suggested commands for this profile yet.',
  voice: 'The voice engine is not listening.',
};
// Why a guided attempt failed, in words; the engine's reason codes are not for the player.
const failureText: Record<string, string> = {
  different_command: 'a different command was heard',
  action_mismatch: 'it would do something else',
  binding_unavailable: 'its key is no longer bound',
  listener_unavailable: 'the voice engine is not listening',
  unknown_authority: 'that suggestion is out of date',
  execution_failed: 'its key could not be pressed',
};
const stageText: Record<string, string> = {
  ready: 'Listening for it…', heard: 'Heard you.', resolving: 'Working out what to do…', executing: 'Doing it…', done: 'Done!',
};

export function FirstCommand({ profileId, onActed }: { profileId: string; onActed: () => void }) {
  const [guide, setGuide] = useState<GuidedCommand | null>(null);
  const [own, setOwn] = useState('');
  const [stage, setStage] = useState('');
  const [failure, setFailure] = useState('');
  const act = useAction();
  const s = useStore();
  // The entries the log held when the step opened: only a newer one counts.
  const seen = useRef<Set<string> | null>(null);
  if (seen.current === null) seen.current = new Set(s.log.map((e) => e.id));
  const acted = s.log.find((e) => !seen.current!.has(e.id) && e.success);
  const load = () => act.run(async () => {
    const g = await guidedCommand(profileId);
    setGuide(g);
    if (g.eligible && !localStorage.getItem(`ombrel-guide-dismissed:${g.dismissalKey}`)) await armGuidedCommand(g.id);
  });
  useEffect(() => {
    getProfile(profileId).then((p) => setOwn((p.manualCommands || []).find((c) => c.enabled)?.phrase || ''), () => {});
    const off = on('ombrel:guided-command', (p: { stage?: string; recoveryReason?: string }) => {
      setStage(p?.stage || '');
      setFailure(p?.stage === 'failed' ? p.recoveryReason || 'failed' : '');
    });
    load();
    return off;
  }, [profileId]);
  useEffect(() => { if (acted) onActed(); }, [acted?.id]);
  const dismiss = () => {
    if (guide?.dismissalKey) localStorage.setItem(`ombrel-guide-dismissed:${guide.dismissalKey}`, '1');
    setGuide({ ...guide!, eligible: false, recoveryTarget: '' });
  };
  return (
    <div class="card" id="setup-first-command" data-acted={acted ? 'true' : 'false'}>
      <h2>Your first command</h2>
      {guide?.eligible ? (
        <p id="setup-guided">Say “<strong>{guide.displayPhrase}</strong>”{' '}
          <button type="button" id="setup-guided-dismiss" onClick={dismiss}>Not now</button></p>
      ) : guide?.recoveryTarget && (
        <p id="setup-guided-recovery" class="muted" data-target={guide.recoveryTarget}>{recoveryText[guide.recoveryTarget] || ''}{' '}
          {guide.recoveryTarget === 'generate' && (
            <button type="button" id="setup-guided-generate" disabled={act.busy}
              onClick={() => act.run(async () => { await suggestStarters(profileId); await load(); })}>Suggest commands</button>
          )}</p>
      )}
      {own && !guide?.eligible && <p id="setup-own-command">Say “<strong>{own}</strong>”, the command you made.</p>}
      {stage && !failure && <p id="setup-guided-stage" role="status" data-stage={stage}>{stageText[stage] || stage}</p>}
      {failure && <p class="error" role="alert" id="setup-guided-failed">That was not it ({failureText[failure] || 'it did not go through'}). Try again.</p>}
      {acted && <p class="ok" id="setup-first-command-done">“{acted.phrase}” worked: {acted.actionName || acted.resolvedAction}.</p>}
      <ErrorText id="setup-first-command-error" text={act.error} />
    </div>
  );
}
