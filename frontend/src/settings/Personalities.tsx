// The personalities of replies.
import { useState } from 'preact/hooks';
import { createPersonality, deletePersonality } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Personality } from '../types';

export function Personalities({ list, reload }: { list: Personality[]; reload: () => void }) {
  const act = useAction();
  const [name, setName] = useState('');
  const [prompt, setPrompt] = useState('');
  const [tone, setTone] = useState('');
  return (
    <div class="card" id="personalities">
      <h2>Personalities</h2>
      <ul class="plain">
        {list.map((p) => (
          <li key={p.id}><span class="name">{p.name}</span>{p.builtIn && <span class="badge">built in</span>}
            <span class="muted grow">{p.description || ''}</span>
            {!p.builtIn && <button type="button" onClick={() => act.run(async () => { await deletePersonality(p.id); reload(); })}>Delete</button>}</li>
        ))}
      </ul>
      <form class="grid-form" id="personality-create" onSubmit={(e) => {
        e.preventDefault();
        act.run(async () => { await createPersonality(name.trim(), prompt.trim(), tone.trim()); setName(''); setPrompt(''); setTone(''); reload(); });
      }}>
        <label for="personality-name">New personality</label>
        <input id="personality-name" placeholder="Name" required value={name} onInput={(e) => setName(e.currentTarget.value)} />
        <label for="personality-prompt">How it speaks</label>
        <input id="personality-prompt" placeholder="e.g. a calm flight officer who keeps replies short" required value={prompt} onInput={(e) => setPrompt(e.currentTarget.value)} />
        <label for="personality-tone">Tone</label>
        <input id="personality-tone" placeholder="e.g. calm" value={tone} onInput={(e) => setTone(e.currentTarget.value)} />
        <span />
        <span><button type="submit" disabled={act.busy}>Add personality</button></span>
      </form>
      <ErrorText text={act.error} />
    </div>
  );
}
