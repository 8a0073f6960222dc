// One profile in the list: activate or deactivate it, open it in the editor, rename, delete.
import { useState } from 'preact/hooks';
import { activateProfile, deactivateProfile, deleteProfile, updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { reloadEngineState } from '../engine_state';
import { useAction } from '../components/useAction';
import { set } from '../store';
import type { Profile } from '../types';
import { reloadProfiles } from './reload';

export function ProfileRow({ p, active }: { p: Profile; active: boolean }) {
  const act = useAction();
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(p.name);
  const run = (fn: () => Promise<unknown>) => act.run(async () => {
    try { await fn(); } finally { await Promise.all([reloadProfiles(), reloadEngineState()]); }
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
