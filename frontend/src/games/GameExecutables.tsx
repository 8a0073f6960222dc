// A game's executables: which running programs mean that this game is being played. Found
// ones (by game discovery) may be switched off but not removed or changed.
import { useEffect, useState } from 'preact/hooks';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import { getAssociations, saveAssociations, type GameAssociationState, type GameExecutableAssociation } from './associations_api';
import { ExecutablePicker, type PickedExecutable } from './ExecutablePicker';

const matchLabels: Record<string, string> = { process_name: 'Program name', file_path: 'Full path', window_title: 'Window title' };

function newEntryID(existing: GameExecutableAssociation[]): string {
  for (let i = 1; ; i++) {
    const id = `configured:user:${i}`;
    if (!existing.some((e) => e.id === id)) return id;
  }
}

export function GameExecutables({ gameKey }: { gameKey: string }) {
  const [state, setState] = useState<GameAssociationState | null>(null);
  const [value, setValue] = useState('');
  const [matchType, setMatchType] = useState<GameExecutableAssociation['matchType']>('process_name');
  const load = useAction();
  const save = useAction();

  // Reloads and saves answer with the whole state of the game shown.
  const take = useLatest(setState);

  const reload = () => load.run(() => take(() => getAssociations(gameKey), gameKey));
  useEffect(() => {
    setState(null);
    reload();
    return on('ombrel:game-associations-changed', (key: unknown) => { if (key === gameKey) reload(); });
  }, [gameKey]);

  const commit = (executables: GameExecutableAssociation[]) => {
    if (!state) return;
    save.run(() => take(() => saveAssociations({ ...state, executables }), gameKey));
  };
  const entries = state?.executables || [];
  const add = (e: PickedExecutable) => commit([...entries, {
    id: entries.length === 0 ? 'configured:primary' : newEntryID(entries), ...e, source: 'configured', enabled: true,
  }]);

  return (
    <div id="game-executables" aria-busy={state ? 'false' : 'true'}>
      <h3>Executables</h3>
      {state?.installedIconDataUrl && <img class="game-icon" alt="" src={state.installedIconDataUrl} width={32} height={32} />}
      {!state ? (!load.error && <p class="muted" id="game-executables-loading">Loading the executables…</p>) : entries.length === 0 ? <p class="muted" id="game-no-executables">No executables are linked to this game.</p> : (
        <table id="game-executable-list">
          <thead><tr><th>Executable</th><th>Matched by</th><th>Source</th><th>On</th><th></th></tr></thead>
          <tbody>
            {entries.map((e, i) => (
              <tr key={e.id} data-association-id={e.id}>
                <td title={e.path}>{e.name || e.path}</td>
                <td>{matchLabels[e.matchType] || e.matchType}</td>
                <td>{e.source === 'detected' ? 'Found' : 'Added'}</td>
                <td><input type="checkbox" aria-label={`Use ${e.name || e.path}`} checked={e.enabled} disabled={save.busy}
                  onChange={() => commit(entries.map((x, j) => (j === i ? { ...x, enabled: !x.enabled } : x)))} /></td>
                <td>{e.source !== 'detected' && (
                  <button type="button" aria-label={`Remove ${e.name || e.path}`} disabled={save.busy}
                    onClick={() => commit(entries.filter((_, j) => j !== i))}>Remove</button>
                )}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <form class="row" onSubmit={(ev) => {
        ev.preventDefault();
        const text = value.trim();
        if (!text) return;
        const isPath = matchType === 'file_path';
        add({ name: isPath ? text.split(/[\\/]/).pop() || text : text, path: text, matchType });
        setValue('');
      }}>
        <select id="new-executable-match" aria-label="Match by" value={matchType}
          onChange={(e) => setMatchType(e.currentTarget.value as GameExecutableAssociation['matchType'])}>
          <option value="process_name">Program name</option>
          <option value="file_path">Full path</option>
          <option value="window_title">Window title</option>
        </select>
        <input id="new-executable" class="grow" aria-label="Executable" placeholder="Game.exe" maxLength={1024}
          value={value} onInput={(e) => setValue(e.currentTarget.value)} />
        <button type="submit" id="add-executable" disabled={save.busy || !state}>Add</button>
      </form>
      <ExecutablePicker disabled={save.busy || !state} onPick={add} />
      <ErrorText text={load.error || save.error} />
    </div>
  );
}
