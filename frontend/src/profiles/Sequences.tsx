// A profile's sequences: one phrase that runs several steps (keys pressed, pauses, words
// spoken). Listed with their trigger phrase, switched on and off, removed, and built step by
// step; sequences as a whole can be switched off too.
import { useState } from 'preact/hooks';
import { updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Profile, Sequence, SequenceStep } from '../types';
import { newId } from './ids';
import { reloadProfiles } from './reload';
import { StepBuilder } from './StepBuilder';

function stepText(s: SequenceStep): string {
  if (s.type === 'keypress') return `press ${s.value}`;
  if (s.type === 'delay') return `wait ${s.value} ms`;
  if (s.type === 'tts') return `say “${s.value}”`;
  return `${s.type} ${s.value}`;
}

export function Sequences({ profile }: { profile: Profile }) {
  const act = useAction();
  const [name, setName] = useState('');
  const [trigger, setTrigger] = useState('');
  const [steps, setSteps] = useState<SequenceStep[]>([]);
  const list = profile.sequences || [];
  const save = (p: Partial<Profile>, fields: string[]) => act.run(async () => {
    await updateProfile({ ...profile, ...p }, fields);
    await reloadProfiles();
    return true;
  });
  const change = (next: Sequence[]) => save({ sequences: next }, ['sequences']);
  const create = async () => {
    if (!trigger.trim()) return act.setError('Type the phrase that starts the sequence.');
    if (!steps.length) return act.setError('Add at least one step.');
    const q: Sequence = { id: newId(), name: name.trim() || trigger.trim(), triggerPhrase: trigger.trim(), steps, source: 'manual', enabled: true };
    if (await change([...list, q])) { setName(''); setTrigger(''); setSteps([]); }
  };
  return (
    <div class="card" id="sequences">
      <h2>Sequences</h2>
      <label class="row">
        <input type="checkbox" id="sequences-enabled" checked={!!profile.sequencesEnabled}
          onChange={(e) => save({ sequencesEnabled: e.currentTarget.checked }, ['sequencesEnabled'])} />
        Run sequences when their phrase is heard
      </label>
      {list.length === 0 ? <p class="muted">No sequences in this profile.</p> : (
        <ul class="plain" id="sequence-list">
          {list.map((q, i) => (
            <li key={q.id}>
              <input type="checkbox" aria-label={`Enable ${q.name}`} checked={q.enabled}
                onChange={(e) => change(list.map((x, j) => (j === i ? { ...x, enabled: e.currentTarget.checked } : x)))} />
              <span class="name">{q.name}</span>
              <span class="muted">“{q.triggerPhrase}”: {(q.steps || []).map(stepText).join(', ')}</span>
              <button type="button" onClick={() => change(list.filter((_, j) => j !== i))}>Delete</button>
            </li>
          ))}
        </ul>
      )}
      <div class="grid-form sequence-new">
        <label for="sequence-trigger">New sequence: phrase</label>
        <input id="sequence-trigger" placeholder="What you say to start it" value={trigger} onInput={(e) => setTrigger(e.currentTarget.value)} />
        <label for="sequence-name">Name</label>
        <input id="sequence-name" placeholder="The phrase, unless named" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        <label>Steps</label>
        <span>
          {steps.length > 0 && (
            <ol class="steps" id="sequence-steps">
              {steps.map((s, i) => (
                <li key={i}>{stepText(s)} <button type="button" aria-label={`Remove step ${i + 1}`}
                  onClick={() => setSteps(steps.filter((_, j) => j !== i))}>×</button></li>
              ))}
            </ol>
          )}
          <StepBuilder onAdd={(s) => setSteps([...steps, s])} />
        </span>
        <span />
        <span><button type="button" id="sequence-add" disabled={act.busy} onClick={create}>Add sequence</button></span>
      </div>
      <ErrorText text={act.error} />
    </div>
  );
}
