// The bindings step of first-run set-up: what the profile can press now (its commands' keys and
// the game's bound actions); a game's binding file can be imported later on the Key bindings page.
import { useEffect, useState } from 'preact/hooks';
import { effectiveActions, getProfile } from '../api';
import type { EffectiveAction, ManualCommand } from '../types';

export function BindingsStep({ profileId, onDone }: { profileId: string; onDone: () => void }) {
  const [commands, setCommands] = useState<ManualCommand[]>([]);
  const [actions, setActions] = useState<EffectiveAction[]>([]);
  useEffect(() => {
    getProfile(profileId).then((p) => setCommands(p.manualCommands || []), () => {});
    effectiveActions(profileId).then((a) => setActions((a || []).filter((x) => x.binding)), () => {});
  }, [profileId]);
  return (
    <div class="card" id="setup-bindings">
      <h2>What Ombrel can press</h2>
      <ul id="setup-bindings-list">
        {commands.map((c) => <li key={c.id}>“{c.phrase}” presses {c.action}</li>)}
        {actions.map((a) => <li key={a.id}>{String(a.description || a.displayName || a.id)}</li>)}
      </ul>
      {!commands.length && !actions.length && <p class="muted">Nothing yet: add a command or import your game's binding file on the Key bindings page.</p>}
      <button type="button" id="setup-bindings-continue" onClick={onDone}>Continue</button>
    </div>
  );
}
