// The game library: every game the player may see (first-party, local, community), a game's
// effective actions, and a new local game made from a name.
import { useEffect, useState } from 'preact/hooks';
import { createGame, gameDefinitions, listGames, type GameDefinitionStack, type GameSummary } from '../api';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import { AssociationStoreNotice } from './AssociationStoreNotice';
import { CommunityPacks } from './community/CommunityPacks';
import { FoundGames } from './discovery/FoundGames';
import { PackTools } from './community/PackTools';
import { GameActions } from './GameActions';
import { GameExecutables } from './GameExecutables';
import { GameRow } from './GameRow';
import { GameSetup } from './GameSetup';

export function GamesPage() {
  const [games, setGames] = useState<GameSummary[]>([]);
  const [selected, setSelected] = useState('');
  const [stack, setStack] = useState<GameDefinitionStack | null>(null);
  const [name, setName] = useState('');
  const list = useAction();
  const open = useAction();
  const add = useAction();

  // The library, and the actions of the game opened last.
  const takeGames = useLatest(setGames);
  const takeStack = useLatest(setStack);

  const reload = () => list.run(() => takeGames(async () => (await listGames()) || []));
  const show = (id: string) => {
    setSelected(id);
    setStack(null);
    open.run(() => takeStack(() => gameDefinitions(id), id));
  };
  useEffect(() => {
    reload();
    return on('ombrel:game-library-changed', reload);
  }, []);

  return (
    <section aria-labelledby="games-title">
      <h1 id="games-title">Games</h1>
      <AssociationStoreNotice />
      <div class="card">
        <h2>Library</h2>
        {games.length === 0 ? <p class="muted">No games yet.</p> : (
          <table id="game-list">
            <thead><tr><th></th><th>Name</th><th>Source</th><th>Status</th><th></th></tr></thead>
            <tbody>
              {games.map((g) => <GameRow key={g.id} game={g} selected={g.id === selected} onOpen={() => show(g.id)} />)}
            </tbody>
          </table>
        )}
        <ErrorText text={list.error} />
      </div>
      <div class="card">
        <h2>Add a game</h2>
        <form class="row" onSubmit={(e) => {
          e.preventDefault();
          add.run(async () => {
            const made = await createGame(name.trim());
            setName('');
            await reload();
            setSelected(made.gameId);
            await takeStack(async () => made, made.gameId);
          });
        }}>
          <input id="new-game-name" class="grow" aria-label="Name of the new game" placeholder="Game name" required
            maxLength={120} value={name} onInput={(e) => setName(e.currentTarget.value)} />
          <button type="submit" id="add-game" disabled={add.busy}>Add a game</button>
        </form>
        <ErrorText text={add.error} />
      </div>
      <GameSetup onOpen={show} />
      <FoundGames onOpen={show} />
      <CommunityPacks />
      {selected && (
        <div class="card" id="game-detail">
          <ErrorText text={open.error} />
          {stack && <GameActions stack={stack} />}
          <GameExecutables gameKey={selected} />
          {stack && <PackTools gameId={stack.gameId} revision={stack.revision} onChanged={(id) => { reload(); show(id); }} />}
        </div>
      )}
    </section>
  );
}
