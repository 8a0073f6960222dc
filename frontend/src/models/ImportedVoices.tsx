// The Piper voices the user imported, each with its removal; a voice still in use is refused
// with the reason, and the list is read again after every import and removal.
import { useEffect } from 'preact/hooks';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Voice } from '../types';
import { removeImportedPiperVoice } from './assets';

export function ImportedVoices({ voices, reload }: { voices: Voice[]; reload: () => Promise<void> }) {
  const act = useAction();
  useEffect(() => { reload().catch(() => {}); }, []);
  const imported = voices.filter((v) => v.userImported);
  return (
    <div class="card" id="imported-voices">
      <h2>Imported voices</h2>
      {imported.length === 0 ? <p class="muted">No imported voices.</p> : (
        <ul class="plain">
          {imported.map((v) => (
            <li key={v.id} class="row" data-voice-id={v.id}>
              <span class="grow">{v.name || v.id}</span>
              <button type="button" aria-label={`Remove ${v.name || v.id}`} disabled={act.busy}
                onClick={() => act.run(async () => { await removeImportedPiperVoice(v.id); await reload(); })}>Remove</button>
            </li>
          ))}
        </ul>
      )}
      <ErrorText text={act.error} />
    </div>
  );
}
