// Community packs on the Games page: search the registry's games, list a game's packs, install
// one, and remove an installed one.
import { useEffect, useState } from 'preact/hooks';
import { on } from '../../bridge';
import { ErrorText } from '../../components/ErrorText';
import { useAction } from '../../components/useAction';
import { useLatest } from '../../components/useLatest';
import {
  checkCommunityUpdates, communityInstallations, installCommunityPack, searchCommunityGames, searchCommunityPacks, uninstallCommunityPack,
  type CommunityGameSummary, type CommunityInstallation, type CommunityPackage,
} from './communityApi';

export function CommunityPacks() {
  const [query, setQuery] = useState('');
  const [games, setGames] = useState<CommunityGameSummary[]>([]);
  const [packs, setPacks] = useState<CommunityPackage[]>([]);
  const [installed, setInstalled] = useState<CommunityInstallation[]>([]);
  const search = useAction();
  const browse = useAction();
  const change = useAction();

  // Each answer below is the whole installed list, or the chosen game's whole pack list.
  const takeInstalled = useLatest(setInstalled);
  const takePacks = useLatest(setPacks);

  const reload = () => change.run(() => takeInstalled(async () => (await communityInstallations()) || []));
  useEffect(() => {
    reload();
    return on('ombrel:game-library-changed', reload);
  }, []);

  return (
    <div class="card" id="community-packs">
      <h2>Community packs</h2>
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        search.run(async () => {
          takePacks(async () => []);
          setGames((await searchCommunityGames(query.trim(), 'downloads', '')).games || []);
        });
      }}>
        <input id="community-query" class="grow" aria-label="Search community games" placeholder="Search games"
          maxLength={480} value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
        <button type="submit" id="community-search" disabled={search.busy}>Search</button>
      </form>
      <ErrorText text={search.error} />
      {games.length > 0 && (
        <ul id="community-games">
          {games.map((g) => (
            <li key={g.key}>
              <button type="button" class="link" onClick={() => browse.run(async () =>
                takePacks(async () => (await searchCommunityPacks(g.key, 'downloads', '')).packages || [], g.key))}>
                {g.title || g.key}
              </button> <span class="muted">{g.profileCount} packs</span>
            </li>
          ))}
        </ul>
      )}
      <ErrorText text={browse.error} />
      {packs.length > 0 && (
        <table id="community-pack-list">
          <thead><tr><th>Pack</th><th>Publisher</th><th>Version</th><th></th></tr></thead>
          <tbody>
            {packs.map((p) => (
              <tr key={p.id}>
                <td>{p.name}</td><td>{p.publisherName}</td><td>{p.latestRelease?.version || ''}</td>
                <td><button type="button" class="install-pack" disabled={change.busy}
                  onClick={() => change.run(async () => { await installCommunityPack(p.id); await reload(); })}>
                  Install</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div class="row">
        <h3 class="grow">Installed</h3>
        <button type="button" id="community-check" disabled={change.busy}
          onClick={() => change.run(() => takeInstalled(async () => (await checkCommunityUpdates()) || []))}>Check for updates</button>
      </div>
      {installed.length === 0 ? <p class="muted">No community packs installed.</p> : (
        <table id="community-installed">
          <thead><tr><th>Pack</th><th>Version</th><th>Status</th><th></th></tr></thead>
          <tbody>
            {installed.map((i) => (
              <tr key={i.packageId}>
                <td>{i.name || i.packageId}</td><td>{i.release?.version}</td>
                <td class={i.status === 'revoked' ? 'withdrawn' : ''}>{i.status}{i.error ? `: ${i.error}` : ''}</td>
                <td><button type="button" class="remove-pack" disabled={change.busy}
                  onClick={() => change.run(async () => { await uninstallCommunityPack(i.packageId); await reload(); })}>
                  Remove</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <ErrorText text={change.error} />
    </div>
  );
}
