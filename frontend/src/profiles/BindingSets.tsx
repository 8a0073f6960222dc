// A profile's binding sets: named groups of its binding files, one of them active.
import { useState } from 'preact/hooks';
import { createBindingSet, deleteBindingSet, setActiveBindingSet } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Profile } from '../types';
import { reloadProfiles } from './reload';

export function BindingSets({ profile }: { profile: Profile }) {
  const act = useAction();
  const [name, setName] = useState('');
  const sets = profile.bindingSets || [];
  const run = (fn: () => Promise<unknown>) => act.run(async () => { await fn(); await reloadProfiles(); });
  return (
    <div class="card" id="binding-sets">
      <h2>Binding sets</h2>
      {sets.length === 0 ? <p class="muted">All binding files apply. Make sets to switch between groups of them.</p> : (
        <ul class="plain">
          {sets.map((b) => (
            <li key={b.id}>
              <input type="radio" name="active-binding-set" aria-label={`Use ${b.name}`}
                checked={profile.activeBindingSetId === b.id}
                onChange={() => run(() => setActiveBindingSet(profile.id, b.id))} />
              <span class="name">{b.name}</span>
              <span class="muted">{b.description}</span>
              <button type="button" onClick={() => run(() => deleteBindingSet(profile.id, b.id))}>Delete</button>
            </li>
          ))}
        </ul>
      )}
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        run(async () => { await createBindingSet(profile.id, name.trim(), ''); setName(''); });
      }}>
        <input aria-label="New binding set name" placeholder="New set name" required value={name}
          onInput={(e) => setName(e.currentTarget.value)} />
        <button type="submit" disabled={act.busy}>Add set</button>
      </form>
      <ErrorText text={act.error} />
    </div>
  );
}
