// The voice of replies, stored as the player's choice and taken up by a running engine.
import { useEffect, useState } from 'preact/hooks';
import { previewVoice, setVoice, updateSettings, voices } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Settings, Voice } from '../types';
import { getPath, setPath } from './fields';
import { withSystemVoice } from './systemVoice';

export function Voices({ settings, onChange }: { settings: Settings; onChange: () => void }) {
  const [list, setList] = useState<Voice[]>([]);
  const act = useAction();
  const current = String(getPath(settings, 'voice.voiceId') || '');
  useEffect(() => { voices().then((v) => setList(withSystemVoice(v)), () => {}); }, []);
  const chosen = list.find((v) => v.id === current);
  // Stored as the player's choice, then taken up by a running engine (which may refuse a
  // voice that is not downloaded yet: its words are shown).
  const choose = (id: string) => act.run(async () => {
    await updateSettings(setPath(settings, 'voice.voiceId', id));
    onChange();
    await setVoice(id);
  });
  return (
    <div class="card grid-form" id="voice-settings">
      <h2>Voice</h2>
      <label for="voice">Voice</label>
      <span class="row">
        <select id="voice" value={current} onChange={(e) => choose(e.currentTarget.value)}>
          {/* The stored voice before the list arrives, or one the list no longer has: never its ID. */}
          {!list.some((v) => v.id === current) && (
            <option value={current}>{!current ? '(none)' : list.length ? 'A voice no longer available' : 'Loading voices…'}</option>
          )}
          {list.map((v) => <option key={v.id} value={v.id}>{v.name || v.id}{v.installed === false ? ' (not downloaded)' : v.speaksWithSystemVoice ? ' (speaks with the system voice)' : ''}</option>)}
        </select>
        <button type="button" id="voice-preview" onClick={() => act.run(() => previewVoice(current))}>Preview</button>
      </span>
      {chosen?.speechNote && <p class="note" id="voice-note">{chosen.speechNote}</p>}
      <ErrorText id="voice-error" text={act.error} />
    </div>
  );
}

// The personalities replies can take: the built-in ones, and the player's own (made here).
