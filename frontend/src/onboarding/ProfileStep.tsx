// The profile step of first-run set-up: a profile for the chosen game, how the player starts
// talking (the wake word or a push-to-talk key) and a first command: a phrase and the key it
// presses, each key chosen by pressing it. A game the library does not know is told by its
// program, which the profile is linked to: set-up cannot finish without it.
import { useState } from 'preact/hooks';
import { createProfile, updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { KeyCapture } from '../components/KeyCapture';
import { useAction } from '../components/useAction';
import { getAssociations, saveAssociations } from '../games/associations_api';
import { ExecutablePicker, type PickedExecutable } from '../games/ExecutablePicker';
import { newId } from '../profiles/ids';
import { reloadProfiles } from '../profiles/reload';
import { recordActivationEvent } from './api';

export function ProfileStep({ gameId, gameName, onCreated }: {
  gameId: string; gameName: string; onCreated: (profileId: string) => void;
}) {
  const [name, setName] = useState(gameName || '');
  const [ptt, setPtt] = useState(false);
  const [pttKey, setPttKey] = useState('');
  const [wakeWord, setWakeWord] = useState('Hey Ombrel');
  const [phrase, setPhrase] = useState('');
  const [key, setKey] = useState('');
  const [program, setProgram] = useState<PickedExecutable>({ name: '', path: '', matchType: 'process_name' });
  const act = useAction();
  const ownGame = !gameId;
  const create = () => act.run(async () => {
    if (!name.trim()) throw new Error('Give your profile a name.');
    if (ptt && !pttKey) throw new Error('Choose the push-to-talk key (click "Choose key", then press it).');
    if (!ptt && !wakeWord.trim()) throw new Error('Type the wake word, or use a push-to-talk key.');
    if (phrase.trim() && !key) throw new Error('Choose the key your command presses (click "Choose key", then press it).');
    if (ownGame && !program.name.trim() && !program.path.trim()) {
      throw new Error('Tell Ombrel your game\'s program: type its name, browse for it, or choose it while the game runs.');
    }
    recordActivationEvent('profile_setup_started', gameId).catch(() => {});
    const p = await createProfile(name.trim(), gameName || 'Custom / Other', gameId || 'custom');
    const commands = phrase.trim()
      ? [{ id: newId(), phrase: phrase.trim(), action: key, actionType: 'keyboard', inputKind: 'literal', enabled: true }]
      : p.manualCommands || [];
    await updateProfile({ ...p, wakeWord: ptt ? '' : wakeWord.trim(), pttEnabled: ptt, pttBinding: ptt ? pttKey : '', manualCommands: commands },
      ['wakeWord', 'pttEnabled', 'pttBinding', 'manualCommands']);
    if (ownGame) {
      // The profile's own game key, the one its linked executables are kept under.
      const gameKey = String(p.gameAssociationId || '') || `custom:${p.id}`;
      const state = await getAssociations(gameKey);
      await saveAssociations({ ...state, executables: [{ id: 'configured:primary', name: program.name.trim(),
        path: program.path.trim(), matchType: program.matchType, source: 'configured', enabled: true }] });
    }
    await reloadProfiles();
    onCreated(p.id);
  });
  return (
    <div class="card grid-form" id="setup-profile">
      <h2>Your profile</h2>
      <label for="setup-profile-name">Profile name</label>
      <input id="setup-profile-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      {ownGame && (
        <>
          <label for="setup-game-program">Your game's program</label>
          <span>
            <input id="setup-game-program" placeholder="Game.exe" value={program.path || program.name}
              onInput={(e) => setProgram({ name: e.currentTarget.value, path: e.currentTarget.value, matchType: 'process_name' })} />
            <span class="muted"> Ombrel switches to this profile when the program runs.</span>
            <ExecutablePicker disabled={act.busy} onPick={setProgram} />
          </span>
        </>
      )}
      <label for="setup-ptt">Push-to-talk</label>
      <span class="row">
        <input id="setup-ptt" type="checkbox" checked={ptt} onChange={(e) => setPtt(e.currentTarget.checked)} />
        {ptt ? <KeyCapture id="setup-ptt-key" value={pttKey} onChange={setPttKey} label="Push-to-talk key" />
          : <span class="muted">Ombrel listens after its wake word</span>}
      </span>
      {!ptt && (
        <>
          <label for="setup-wake-word">Wake word</label>
          <input id="setup-wake-word" value={wakeWord} onInput={(e) => setWakeWord(e.currentTarget.value)} />
        </>
      )}
      <label for="setup-command-phrase">Your first command</label>
      <input id="setup-command-phrase" placeholder="lower the landing gear" value={phrase}
        onInput={(e) => setPhrase(e.currentTarget.value)} />
      <label for="setup-command-key">It presses</label>
      <KeyCapture id="setup-command-key" value={key} onChange={setKey} label="Key the command presses" />
      <span />
      <button type="button" id="setup-profile-create" disabled={act.busy} onClick={create}>Create profile</button>
      <ErrorText id="setup-profile-error" text={act.error} />
    </div>
  );
}
