// The audio step of first-run set-up: the microphone (with its test) and the voice of replies,
// the same controls the settings page has.
import { useEffect, useState } from 'preact/hooks';
import { getSettings } from '../api';
import { Microphone } from '../settings/Microphone';
import { Voices } from '../settings/Voices';
import type { Settings } from '../types';

export function AudioStep({ onDone }: { onDone: () => void }) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const reload = () => { getSettings().then(setSettings, () => {}); };
  useEffect(reload, []);
  return (
    <div id="setup-audio">
      <Microphone />
      {settings && <Voices settings={settings} onChange={reload} />}
      <button type="button" id="setup-audio-continue" onClick={onDone}>Continue</button>
    </div>
  );
}
