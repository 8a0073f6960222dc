// The supported games installed on this machine that have no profile yet, each made a profile in
// one click; the profile switches on whenever its game starts or comes to the front. Both
// questions run a full search of the machine, so the list is shown on request.
import { useEffect, useState } from 'preact/hooks';
import { createProfileForGame, detectInstalledGames, hasGamesWithoutProfiles, type GameConfigSummary } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { reloadProfiles } from '../profiles/reload';

export function GameSetup({ onOpen }: { onOpen: (gameId: string) => void }) {
  const [some, setSome] = useState<boolean | null>(null);
  const [games, setGames] = useState<GameConfigSummary[] | null>(null);
  const [made, setMade] = useState<Record<string, string>>({});
  const probe = useAction();
  const list = useAction();
  const create = useAction();

  useEffect(() => { probe.run(async () => setSome(await hasGamesWithoutProfiles())); }, []);
  const show = () => list.run(async () => {
    const found = (await detectInstalledGames()) || [];
    setGames(found);
    setSome(found.length > 0);
  });
  const makeProfile = (g: GameConfigSummary) => create.run(async () => {
    const profile = await createProfileForGame(g.id);
    setMade((m) => ({ ...m, [g.id]: profile.name }));
    await reloadProfiles();
  });

  return (
    <div class="card" id="game-setup">
      <h2>Games without a profile</h2>
      <p class="muted" id="game-setup-summary">
        {some === null ? (probe.busy ? 'Looking for installed games…' : '')
          : some ? 'Some supported games on this computer have no profile yet.'
            : 'Every supported game found on this computer has a profile.'}
      </p>
      <button type="button" id="game-setup-show" disabled={list.busy} onClick={show}>
        {list.busy ? 'Looking…' : 'Show installed games without a profile'}</button>
      {games && (games.length === 0 ? <p class="muted" id="game-setup-empty">None found.</p> : (
        <table id="game-setup-list">
          <thead><tr><th></th><th>Game</th><th></th></tr></thead>
          <tbody>
            {games.map((g) => (
              <tr key={g.id} data-game-id={g.id}>
                <td aria-hidden="true">{g.icon}</td>
                <td>{g.name}</td>
                <td>{made[g.id] ? (
                  <span class="row"><span class="ok">{made[g.id]} is ready</span>
                    <button type="button" class="link" onClick={() => onOpen(g.id)}>Executables</button></span>
                ) : (
                  <button type="button" class="create-profile" disabled={create.busy} aria-label={`Create a profile for ${g.name}`}
                    onClick={() => makeProfile(g)}>Create a profile</button>
                )}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ))}
      <ErrorText text={probe.error || list.error || create.error} />
    </div>
  );
}
