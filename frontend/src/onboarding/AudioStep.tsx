// The audio step of first-run set-up: the microphone (with its test) and the voice of replies,
// the same controls the settings page has.
import { useEffect, useState } from 'preact/hooks';
import { getSettings, inputDevices } from '../api';
import { Microphone } from '../settings/Microphone';
import { Voices } from '../settings/Voices';
import type { Settings } from '../types';

export function AudioStep({ onDone, onBlocker }: { onDone: () => void; onBlocker?: (blocker: string) => void }) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const reload = () => { getSettings().then(setSettings, () => {}); };
  useEffect(reload, []);
  // No microphone to choose is what blocks this step, for setup diagnostics.
  useEffect(() => {
    inputDevices().then((d) => onBlocker?.((d || []).length ? 'none' : 'audio_unavailable'),
      () => onBlocker?.('audio_unavailable'));
  }, []);
  return (
    <div id="setup-audio">
      <Microphone />
      {settings && <Voices settings={settings} onChange={reload} />}
      <button type="button" id="setup-audio-continue" onClick={onDone}>Continue</button>
    </div>
  );
}
