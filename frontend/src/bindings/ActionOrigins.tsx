// The actions a profile has from its game's defaults and binding files, with where each comes from.
import { useEffect, useState } from 'preact/hooks';
import { actionOrigins } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useLatest } from '../components/useLatest';
import type { Profile } from '../types';

interface Origin {
  actionId: string; description?: string; category?: string; source?: string;
  fileName?: string; effective?: boolean; available?: boolean;
}

const sourceText: Record<string, string> = {
  game_defaults: 'game defaults', file: 'binding file', llm_snapshot: 'AI import',
};

export function Origins({ profile, version }: { profile: Profile; version: number }) {
  const [list, setList] = useState<Origin[]>([]);
  const [error, setError] = useState('');
  const take = useLatest((o: Origin[]) => { setList(o); setError(''); });
  useEffect(() => {
    take(async () => ((await actionOrigins(profile.id)) as Origin[]) || [], profile.id)
      .catch(() => setError('The actions of this profile could not be read.'));
  }, [profile.id, version, (profile.bindingFiles || []).length]);
  return (
    <div class="card">
      <h2>Actions of “{profile.name}”</h2>
      {list.length === 0 ? <p class="muted">No game actions yet: import the game's binding file above.</p> : (
        <table id="effective-actions">
          <thead><tr><th scope="col">Action</th><th scope="col">Category</th><th scope="col">From</th><th scope="col">In use</th></tr></thead>
          <tbody>
            {list.map((o, i) => (
              <tr key={`${o.actionId}-${i}`} data-action-id={o.actionId} class={o.effective ? '' : 'muted'}>
                <td>{o.description || o.actionId}</td>
                <td>{o.category || ''}</td>
                <td>{sourceText[o.source || ''] || o.source}{o.fileName ? ` (${o.fileName})` : ''}</td>
                <td>{o.effective ? 'yes' : 'overridden'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <ErrorText text={error} />
    </div>
  );
}
