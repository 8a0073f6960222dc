// A profile of the catch-all game becomes a game of its own: its executables and its group's
// profiles move to a new local game of the library.
import { call } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Profile } from '../types';
import { reloadProfiles } from './reload';

export function OwnGame({ profile }: { profile: Profile }) {
  const act = useAction();
  if (profile.gameId !== 'custom') return null;
  return (
    <div class="card" id="profile-own-game">
      <h2>Game</h2>
      <p class="muted">This profile belongs to “Custom / Other”. Make “{profile.game || profile.name}” a game of its own to give it actions and executables.</p>
      <button type="button" id="profile-make-game" disabled={act.busy} onClick={() => act.run(async () => {
        await call('App', 'CreateGameDefinitionsForProfile', profile.id);
        await reloadProfiles();
      })}>Make it a game</button>
      <ErrorText text={act.error} />
    </div>
  );
}
