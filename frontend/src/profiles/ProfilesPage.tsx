// Profiles: the list with create, rename, delete, activate and deactivate; one opens in the
// editor below the list.
import { useEffect, useState } from 'preact/hooks';
import { activateProfile, createProfile, deactivateProfile, deleteProfile, updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { activeProfileId, set, useStore } from '../store';
import type { Profile } from '../types';
import { ProfileEditor } from './ProfileEditor';
import { reloadProfiles } from './reload';

function ProfileRow({ p, active }: { p: Profile; active: boolean }) {
  const act = useAction();
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(p.name);
  const run = (fn: () => Promise<unknown>) => act.run(async () => {
    try { await fn(); } finally { await reloadProfiles(); }
  });
  return (
    <li class={active ? 'profile active' : 'profile'} data-profile-id={p.id}>
      {renaming ? (
        <form class="inline" onSubmit={(e) => {
          e.preventDefault();
          run(async () => { await updateProfile({ ...p, name: name.trim() }, ['name']); setRenaming(false); });
        }}>
          <input aria-label="Profile name" value={name} required onInput={(e) => setName(e.currentTarget.value)} />
          <button type="submit">Save</button>
          <button type="button" onClick={() => { setRenaming(false); setName(p.name); }}>Cancel</button>
        </form>
      ) : (
        <span class="name">{p.name}{active && <span class="badge">active</span>}</span>
      )}
      <span class="muted">{p.game && p.game !== p.name ? p.game : ''}</span>
      <span class="actions">
        {active
          ? <button type="button" class="deactivate" disabled={act.busy} onClick={() => run(deactivateProfile)}>Deactivate</button>
          : <button type="button" class="activate" disabled={act.busy} onClick={() => run(() => activateProfile(p.id))}>Activate</button>}
        <button type="button" class="edit" onClick={() => set({ editingProfileId: p.id })}>Edit</button>
        <button type="button" class="rename" onClick={() => setRenaming(true)}>Rename</button>
        <button type="button" class="delete" disabled={act.busy} onClick={() => {
          if (confirm(`Delete the profile "${p.name}"? Its commands go with it.`)) run(() => deleteProfile(p.id));
        }}>Delete</button>
      </span>
      <ErrorText text={act.error} />
    </li>
  );
}

export function ProfilesPage() {
  const s = useStore();
  const create = useAction();
  const [name, setName] = useState('');
  const [game, setGame] = useState('');
  const activeId = activeProfileId(s);
  const editing = s.profiles.find((p) => p.id === s.editingProfileId);
  useEffect(() => { create.run(reloadProfiles); }, []);
  return (
    <section aria-labelledby="profiles-title">
      <h1 id="profiles-title">Profiles</h1>
      <div class="card">
        {s.profiles.length === 0 && <p class="muted">No profiles yet. Create one for your game.</p>}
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
