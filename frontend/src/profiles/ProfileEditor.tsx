// The profile editor: how the engine listens (wake word, push-to-talk and its key), the
// voice and personality of replies, the voice commands, sequences and binding sets.
import { set } from '../store';
import type { Profile } from '../types';
import { BindingSets } from './BindingSets';
import { CommandTable } from './CommandTable';
import { OwnGame } from './OwnGame';
import { General } from './ProfileGeneral';
import { Sequences } from './Sequences';
import { TryPhrase } from './TryPhrase';

export function ProfileEditor({ profile }: { profile: Profile }) {
  return (
    <div id="profile-editor" class="editor" aria-label={`Editing ${profile.name}`}>
      <div class="row editor-head">
        <h2>Editing “{profile.name}”</h2>
        <button type="button" onClick={() => set({ editingProfileId: '' })}>Close editor</button>
      </div>
      <General profile={profile} />
      <OwnGame profile={profile} />
      <CommandTable profile={profile} />
      <Sequences profile={profile} />
      <BindingSets profile={profile} />
      <TryPhrase profile={profile} />
    </div>
  );
}
