// A supported game started without a profile: the prompt offers to make one for it, which then
// switches on whenever that game starts.
import { useEffect, useState } from 'preact/hooks';
import { createProfileForGame } from '../api';
import { on } from '../bridge';
import { reloadProfiles } from '../profiles/reload';
import { set, useStore } from '../store';
import { ErrorText } from './ErrorText';
import { useAction } from './useAction';

interface DetectedGame { gameId: string; gameName: string; gameIcon?: string; appName?: string }

export function GameDetectedPrompt() {
  const [game, setGame] = useState<DetectedGame | null>(null);
  const [created, setCreated] = useState('');
  const act = useAction();
  const { profiles } = useStore();
  // A profile for the game made anywhere else (the Games page, the Profiles page) ends the question.
  const answered = !!game && !created && profiles.some((p) => p.gameId === game.gameId);
  useEffect(() => { if (answered) setGame(null); }, [answered]);
  useEffect(() => on('ombrel:game-detected-no-profile', (p: DetectedGame) => {
    if (!p || typeof p.gameId !== 'string') return;
    setGame(p);
    setCreated('');
    act.setError('');
  }), []);
  if (!game || answered) return null;
  const create = () => act.run(async () => {
    const profile = await createProfileForGame(game.gameId);
    setCreated(profile.id);  // before the reload: the new profile is this prompt's own answer
    await reloadProfiles();
  });
  return (
    <div class="card banner" id="game-detected" role="status">
      {created ? (
        <p>A profile for {game.gameName} is ready; it comes on whenever the game starts.</p>
      ) : (
        <p>{game.gameIcon ? `${game.gameIcon} ` : ''}{game.gameName} is running
          {game.appName ? ` (${game.appName})` : ''} and has no profile yet.</p>
      )}
      <span class="row">
        {created ? (
          <button type="button" id="game-detected-edit"
            onClick={() => { set({ page: 'profiles', editingProfileId: created }); setGame(null); }}>Edit the profile</button>
        ) : (
          <button type="button" id="game-detected-create" disabled={act.busy} onClick={create}>Create a profile</button>
        )}
        <button type="button" onClick={() => setGame(null)}>{created ? 'Close' : 'Not now'}</button>
      </span>
      <ErrorText text={act.error} />
    </div>
  );
}
