// The games found on this machine, where discovery looked, and the player's own game locations.
// A found game is taken in by linking its executable to the game.
import { useEffect, useState } from 'preact/hooks';
import { on } from '../../bridge';
import { ErrorText } from '../../components/ErrorText';
import { useAction } from '../../components/useAction';
import { useLatest } from '../../components/useLatest';
import { getAssociations, saveAssociations } from '../associations_api';
import {
  addGameLocation, browseForGameLocation, discoveryStatus, removeGameLocation, rescanGames,
  type GameDiscoverySnapshot, type GameInstallation,
} from './discovery_api';

const samePath = (a: string, b: string) => a.replace(/\//g, '\\').toLowerCase() === b.replace(/\//g, '\\').toLowerCase();

async function linkInstallation(i: GameInstallation) {
  const state = await getAssociations(i.gameId);
  const entries = state.executables || [];
  const at = entries.findIndex((e) => e.matchType === 'file_path' && samePath(e.path, i.executablePath));
  if (at >= 0 && entries[at].enabled) return;
  const executables = at >= 0
    ? entries.map((e, j) => (j === at ? { ...e, enabled: true } : e))
    : [...entries, {
      id: entries.length === 0 ? 'configured:primary' : `configured:user:${entries.length + 1}`,
      name: i.executablePath.split(/[\\/]/).pop() || i.executablePath, path: i.executablePath,
      matchType: 'file_path' as const, source: 'configured' as const, enabled: true,
    }];
  await saveAssociations({ ...state, executables });
}

export function FoundGames({ onOpen }: { onOpen: (gameId: string) => void }) {
  const [snap, setSnap] = useState<GameDiscoverySnapshot | null>(null);
  const [location, setLocation] = useState('');
  const [linked, setLinked] = useState<Record<string, boolean>>({});
  const load = useAction();
  const act = useAction();
  // Every answer below is the whole snapshot: the newest asked for wins.
  const take = useLatest(setSnap);

  const reload = () => load.run(() => take(discoveryStatus));
  useEffect(() => {
    reload();
    return on('ombrel:game-discovery-changed', reload);
  }, []);

  const manual = (snap?.sources || []).filter((s) => s.kind === 'manual');
  const installs = snap?.installations || [];
  return (
    <div class="card" id="found-games">
      <h2>Found on this computer</h2>
      <p class="muted" id="discovery-status">
        {snap?.status === 'scanning' ? 'Looking for games…' : snap?.scannedAt ? `Last looked ${new Date(snap.scannedAt).toLocaleString()}` : 'Not looked yet.'}
      </p>
      {installs.length === 0 ? <p class="muted" id="no-found-games">No installed games were found.</p> : (
        <table id="found-game-list">
          <thead><tr><th>Game</th><th>Folder</th><th>Found by</th><th></th></tr></thead>
          <tbody>
            {installs.map((i) => {
              const key = `${i.gameId}|${i.executablePath}`;
              return (
                <tr key={key} data-game-id={i.gameId}>
                  <td><button type="button" class="link" onClick={() => onOpen(i.gameId)}>{i.gameName}</button></td>
                  <td title={i.executablePath}>{i.installPath}</td>
                  <td>{i.sources.map((s) => s.label).join(', ')}</td>
                  <td>{linked[key] ? <span class="muted">Linked</span> : (
                    <button type="button" aria-label={`Use ${i.gameName} from ${i.installPath}`} disabled={act.busy}
                      onClick={() => act.run(async () => { await linkInstallation(i); setLinked({ ...linked, [key]: true }); })}>Use</button>
                  )}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {snap?.error && <p class="error" role="alert">{snap.error}</p>}
      <h3>Game locations</h3>
      {manual.length === 0 ? <p class="muted">No folders added.</p> : (
        <ul id="game-location-list">
          {manual.map((s) => (
            <li key={s.id} data-status={s.status}>
              <span>{s.path}</span>{s.detail && <span class="muted"> — {s.detail}</span>}
              <button type="button" aria-label={`Remove ${s.path}`} disabled={act.busy}
                onClick={() => act.run(() => take(() => removeGameLocation(s.path || '')))}>Remove</button>
            </li>
          ))}
        </ul>
      )}
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        const path = location.trim();
        if (!path) return;
        act.run(async () => { await take(() => addGameLocation(path)); setLocation(''); });
      }}>
        <input id="new-game-location" class="grow" aria-label="Game location" placeholder="/home/me/Games"
          value={location} onInput={(e) => setLocation(e.currentTarget.value)} />
        <button type="button" id="browse-game-location" disabled={act.busy}
          onClick={() => act.run(async () => { const p = await browseForGameLocation(); if (p) await take(() => addGameLocation(p)); })}>Choose…</button>
        <button type="submit" id="add-game-location" disabled={act.busy}>Add location</button>
        <button type="button" id="rescan-games" disabled={act.busy || snap?.status === 'scanning'}
          onClick={() => act.run(() => take(rescanGames))}>Look again</button>
      </form>
      <ErrorText text={load.error || act.error} />
    </div>
  );
}
