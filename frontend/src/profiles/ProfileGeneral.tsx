// How a profile listens (wake word, push-to-talk and its key) and the voice and personality of its replies.
import { useEffect, useState } from 'preact/hooks';
import { personalities, updateProfile, voices } from '../api';
import { ErrorText } from '../components/ErrorText';
import { KeyCapture } from '../components/KeyCapture';
import { useAction } from '../components/useAction';
import { withSystemVoice } from '../settings/systemVoice';
import type { Personality, Profile, Voice } from '../types';
import { reloadProfiles } from './reload';

const generalFields = ['wakeWord', 'pttEnabled', 'pttBinding', 'voiceId', 'personalityId'] as const;
export function General({ profile }: { profile: Profile }) {
  const act = useAction();
  const [draft, setDraft] = useState(() => ({
    wakeWord: profile.wakeWord || '', pttEnabled: !!profile.pttEnabled, pttBinding: profile.pttBinding || '',
    voiceId: profile.voiceId || '', personalityId: profile.personalityId || '',
  }));
  const [voiceList, setVoices] = useState<Voice[]>([]);
  const [people, setPeople] = useState<Personality[]>([]);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    voices().then((v) => setVoices(withSystemVoice(v)), () => {});
    personalities().then((p) => setPeople(p || []), () => {});
  }, []);
  const change = (c: Partial<typeof draft>) => { setDraft({ ...draft, ...c }); setSaved(false); };
  const save = (e: Event) => {
    e.preventDefault();
    if (draft.pttEnabled && !draft.pttBinding) return act.setError('Choose the push-to-talk key first.');
    act.run(async () => {
      await updateProfile({ ...profile, ...draft, wakeWord: draft.wakeWord.trim() }, [...generalFields]);
      await reloadProfiles();
      setSaved(true);
    });
  };
  return (
    <form class="card grid-form" id="profile-general" onSubmit={save}>
      <h2>Listening and replies</h2>
      <label for="profile-wake-word">Wake word</label>
      <input id="profile-wake-word" placeholder="None: listen on push-to-talk only" value={draft.wakeWord}
        onInput={(e) => change({ wakeWord: e.currentTarget.value })} />
      <label for="profile-ptt">Push-to-talk</label>
      <span class="row">
        <input type="checkbox" id="profile-ptt" checked={draft.pttEnabled}
          onChange={(e) => change({ pttEnabled: e.currentTarget.checked })} />
        <KeyCapture id="profile-ptt-key" label="Push-to-talk key" value={draft.pttBinding}
          onChange={(pttBinding) => change({ pttBinding })} />
      </span>
      <label for="profile-voice">Voice</label>
      <select id="profile-voice" value={draft.voiceId} onChange={(e) => change({ voiceId: e.currentTarget.value })}>
        <option value="">The default voice</option>
        {voiceList.map((v) => <option key={v.id} value={v.id}>{v.name || v.id}{v.installed === false ? ' (not downloaded)' : ''}</option>)}
      </select>
      <label for="profile-personality">Personality</label>
      <select id="profile-personality" value={draft.personalityId}
        onChange={(e) => change({ personalityId: e.currentTarget.value })}>
        <option value="">None</option>
        {people.map((p) => <option key={p.id} value={p.id}>{p.name || p.id}</option>)}
      </select>
      <span />
      <span class="row">
        <button type="submit" id="profile-save" disabled={act.busy}>Save</button>
        {saved && <span class="ok" role="status">Saved.</span>}
      </span>
      <ErrorText id="profile-error" text={act.error} />
    </form>
  );
}
