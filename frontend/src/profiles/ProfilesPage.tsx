// Profiles: the list with create, rename, delete, activate and deactivate; one opens in the
// editor below the list.
import { useEffect, useState } from 'preact/hooks';
import { createProfile, profilesLoadProblem } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { activeProfileId, set, useStore } from '../store';
import { ProfileEditor } from './ProfileEditor';
import { ProfileRow } from './ProfileRow';
import { reloadProfiles } from './reload';

export function ProfilesPage() {
  const s = useStore();
  const create = useAction();
  const [name, setName] = useState('');
  const [game, setGame] = useState('');
  const activeId = activeProfileId(s);
  const editing = s.profiles.find((p) => p.id === s.editingProfileId);
  const [damaged, setDamaged] = useState('');
  const [linkTarget, setLinkTarget] = useState('');
  useEffect(() => {
    create.run(reloadProfiles);
    profilesLoadProblem().then((p) => {
      setDamaged(p?.damaged ? p.path || 'profiles.json' : '');
      setLinkTarget(p?.damaged ? p.linkTarget || '' : '');
    }, () => {});
  }, []);
  return (
    <section aria-labelledby="profiles-title">
      <h1 id="profiles-title">Profiles</h1>
      <div class="card">
        {damaged && linkTarget ? (
          <p class="warning" id="profiles-damaged">Your profiles could not be read: the file {damaged} is a link
            to {linkTarget}, which is not there (is its disk connected?). The link was kept as it is; until that
            file is there, profiles cannot be created or changed.</p>
        ) : damaged ? (
          <p class="warning" id="profiles-damaged">Your profiles could not be read: the file {damaged} is damaged.
            It was kept as it is, so nothing in it is lost; until it is mended or moved away, profiles cannot be
            created or changed.</p>
        ) : s.profiles.length === 0 && <p class="muted">No profiles yet. Create one for your game.</p>}
        <ul id="profile-list" class="profiles">
          {s.profiles.map((p) => <ProfileRow key={p.id} p={p} active={p.id === activeId} />)}
        </ul>
        <form id="profile-create" class="row" onSubmit={(e) => {
          e.preventDefault();
          create.run(async () => {
            const p = await createProfile(name.trim(), game.trim() || name.trim(), 'custom');
            await reloadProfiles();
            setName('');
            setGame('');
            set({ editingProfileId: p.id });
          });
        }}>
          <input id="profile-name" aria-label="New profile name" placeholder="Profile name" required value={name}
            onInput={(e) => setName(e.currentTarget.value)} />
          <input id="profile-game" aria-label="Game" placeholder="Game (optional)" value={game}
            onInput={(e) => setGame(e.currentTarget.value)} />
          <button type="submit" disabled={create.busy}>Create profile</button>
        </form>
        <ErrorText id="profiles-error" text={create.error} />
      </div>
      {editing && <ProfileEditor key={editing.id} profile={editing} />}
    </section>
  );
}
