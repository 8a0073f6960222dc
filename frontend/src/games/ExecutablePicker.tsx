// A game's program chosen without typing it: from a file dialog, or from the programs running
// now (start the game first). A program with a known path is linked by its full path.
import { useState } from 'preact/hooks';
import { browseForExecutable, listRunningProcesses, type RunningProcess } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { GameExecutableAssociation } from './associations_api';

export interface PickedExecutable { name: string; path: string; matchType: GameExecutableAssociation['matchType'] }

const baseName = (p: string) => p.split(/[\\/]/).pop() || p;

export function ExecutablePicker({ disabled, onPick }: { disabled: boolean; onPick: (e: PickedExecutable) => void }) {
  const [running, setRunning] = useState<RunningProcess[] | null>(null);
  const [filter, setFilter] = useState('');
  const act = useAction();

  const browse = () => act.run(async () => {
    const path = await browseForExecutable();
    if (path) onPick({ name: baseName(path), path, matchType: 'file_path' });
  });
  const listRunning = () => act.run(async () => setRunning((await listRunningProcesses()) || []));
  const pick = (p: RunningProcess) => {
    onPick(p.path ? { name: p.name, path: p.path, matchType: 'file_path' } : { name: p.name, path: '', matchType: 'process_name' });
    setRunning(null);
  };
  const shown = (running || []).filter((p) => !filter || `${p.name} ${p.path}`.toLowerCase().includes(filter.toLowerCase()));

  return (
    <div id="executable-picker">
      <span class="row">
        <button type="button" id="browse-executable" disabled={disabled || act.busy} onClick={browse}>Browse…</button>
        <button type="button" id="list-running" disabled={disabled || act.busy} onClick={listRunning}>Choose a running program</button>
      </span>
      {running && (
        <div id="running-programs">
          <input id="running-filter" aria-label="Filter the running programs" placeholder="Filter" value={filter}
            onInput={(e) => setFilter(e.currentTarget.value)} />
          {shown.length === 0 ? <p class="muted">No running program matches.</p> : (
            <table id="running-program-list">
              <thead><tr><th>Program</th><th>Path</th><th></th></tr></thead>
              <tbody>
                {shown.map((p) => (
                  <tr key={p.pid} data-pid={p.pid}>
                    <td>{p.name}</td>
                    <td class="muted">{p.path}</td>
                    <td><button type="button" aria-label={`Use ${p.name}`} disabled={disabled} onClick={() => pick(p)}>Use</button></td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <button type="button" onClick={() => setRunning(null)}>Close</button>
        </div>
      )}
      <ErrorText text={act.error} />
    </div>
  );
}
