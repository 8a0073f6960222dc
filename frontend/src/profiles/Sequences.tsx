// A profile's sequences: one phrase that runs several steps. Listed with their trigger
// phrase, switched on and off, renamed or removed; sequences as a whole too.
import { updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Profile, Sequence } from '../types';
import { reloadProfiles } from './reload';

export function Sequences({ profile }: { profile: Profile }) {
  const act = useAction();
  const list = profile.sequences || [];
  const save = (p: Partial<Profile>, fields: string[]) => act.run(async () => {
    await updateProfile({ ...profile, ...p }, fields);
    await reloadProfiles();
  });
  const change = (next: Sequence[]) => save({ sequences: next }, ['sequences']);
  return (
    <div class="card" id="sequences">
      <h2>Sequences</h2>
      <label class="row">
        <input type="checkbox" checked={!!profile.sequencesEnabled}
          onChange={(e) => save({ sequencesEnabled: e.currentTarget.checked }, ['sequencesEnabled'])} />
        Run sequences when their phrase is heard
      </label>
      {list.length === 0 ? <p class="muted">No sequences in this profile.</p> : (
        <ul class="plain">
          {list.map((q, i) => (
            <li key={q.id}>
              <input type="checkbox" aria-label={`Enable ${q.name}`} checked={q.enabled}
                onChange={(e) => change(list.map((x, j) => (j === i ? { ...x, enabled: e.currentTarget.checked } : x)))} />
              <span class="name">{q.name}</span>
              <span class="muted">“{q.triggerPhrase}”, {(q.steps || []).length} steps</span>
              <button type="button" onClick={() => change(list.filter((_, j) => j !== i))}>Delete</button>
            </li>
          ))}
        </ul>
      )}
      <ErrorText text={act.error} />
    </div>
  );
}
