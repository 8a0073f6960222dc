// The way past a missing wake-word model, which no download provides: the wake word turned off
// and push-to-talk in its place. The profile gets a key for its commands, and Ombrel's own
// wake word gives way to a key of its own when it has none; each key is chosen by pressing it.
import { useEffect, useState } from 'preact/hooks';
import { getProfile, getSettings, updateProfile, updateSettings } from '../api';
import { reloadProfiles } from '../profiles/reload';
import { set } from '../store';
import type { Profile, Settings } from '../types';
import { ErrorText } from './ErrorText';
import { KeyCapture } from './KeyCapture';
import { useAction } from './useAction';

export function PushToTalkInstead({ profileId, onSwitched }: { profileId: string; onSwitched?: () => void }) {
  const [profile, setProfile] = useState<Profile | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [commandKey, setCommandKey] = useState('');
  const [ombrelKey, setOmbrelKey] = useState('');
  const act = useAction();
  useEffect(() => {
    getSettings().then(setSettings, () => {});
    if (profileId) getProfile(profileId).then(setProfile, () => {});
    else setProfile(null);
  }, [profileId]);
  if (!settings) return null;
  const needsCommandKey = !!profile && !(profile.pttEnabled && String(profile.pttBinding || '').trim());
  const needsOmbrelKey = !String(settings.input?.pttKey || '').trim();
  // With no profile active, the profile that listens on its wake word is set on its own page.
  if (!profileId && !needsOmbrelKey) {
    return (
      <p class="push-to-talk-instead" id="push-to-talk-instead">Or turn on push-to-talk in your profile.{' '}
        <button type="button" data-fix="profiles" onClick={() => set({ page: 'profiles' })}>Profiles</button></p>
    );
  }
  if (!needsCommandKey && !needsOmbrelKey) return null;
  const use = () => act.run(async () => {
    if (needsCommandKey && !commandKey) throw new Error('Choose the key you hold to give commands (click "Choose key", then press it).');
    if (needsOmbrelKey && !ombrelKey) throw new Error('Choose the key you hold to talk to Ombrel (click "Choose key", then press it).');
    if (needsCommandKey && needsOmbrelKey && commandKey === ombrelKey) {
      throw new Error('Choose two different keys: one for your commands, one for talking to Ombrel.');
    }
    if (needsCommandKey && profile) {
      await updateProfile({ ...profile, pttEnabled: true, pttBinding: commandKey }, ['pttEnabled', 'pttBinding']);
      await reloadProfiles();
    }
    if (needsOmbrelKey) {
      const now = await getSettings();
      await updateSettings({ ...now, input: { ...(now.input || {}), pttKey: ombrelKey } });
    }
    onSwitched?.();
  });
  return (
    <div class="push-to-talk-instead" id="push-to-talk-instead">
      <p>Push-to-talk instead of the wake word: hold a key while you speak.</p>
      {needsCommandKey && (
        <span class="row"><span>Key for your commands</span>
          <KeyCapture id="push-to-talk-command-key" value={commandKey} onChange={setCommandKey} label="Key you hold to give commands" /></span>
      )}
      {needsOmbrelKey && (
        <span class="row"><span>Key for talking to Ombrel</span>
          <KeyCapture id="push-to-talk-ombrel-key" value={ombrelKey} onChange={setOmbrelKey} label="Key you hold to talk to Ombrel" /></span>
      )}
      <button type="button" id="push-to-talk-use" disabled={act.busy} onClick={use}>Use push-to-talk</button>
      <ErrorText id="push-to-talk-error" text={act.error} />
    </div>
  );
}
