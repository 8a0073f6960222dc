// Settings: the microphone (with its test), the voice (with a preview), the language and the
// recogniser, the gateway and AI options, and the personalities. A save shows, beside each
// field, where the settings service stored another value than the one typed.
import { useEffect, useState } from 'preact/hooks';
import { getSettings, personalities, setAutoSwitch, sttProcessors, updateSettings } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Personality, STTProcessor, Settings } from '../types';
import { CheckField, NumberField, SelectField, TextField, getPath, setPath } from './fields';
import { Microphone } from './Microphone';
import { Personalities } from './Personalities';
import { processorName } from './processorNames';
import { Updates } from './Updates';
import { UsageStatistics } from './UsageStatistics';
import { Voices } from './Voices';

const languages = [
  ['en', 'English'], ['de', 'German'], ['fr', 'French'], ['es', 'Spanish'], ['it', 'Italian'],
  ['pt', 'Portuguese'], ['nl', 'Dutch'], ['pl', 'Polish'], ['ru', 'Russian'], ['ja', 'Japanese'], ['zh', 'Chinese'],
].map(([value, label]) => ({ value, label }));

// The fields a save sends, so the notes compare only what the page changed.
const fields = [
  'engine.language', 'engine.sttModel', 'engine.performanceMode', 'engine.gatewayUrl',
  'engine.streaming_responses', 'engine.waitTimeMs', 'engine.quickReact', 'voice.responseLanguage',
  'audio.inputGain', 'audio.vadSensitivity', 'engine.autoSwitchEnabled', 'engine.noMatchBehavior',
];

export function SettingsPage() {
  const [stored, setStored] = useState<Settings | null>(null);
  const [draft, setDraft] = useState<Settings | null>(null);
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [processors, setProcessors] = useState<STTProcessor[]>([]);
  const [people, setPeople] = useState<Personality[]>([]);
  const [saved, setSaved] = useState(false);
  const act = useAction();
  const load = () => act.run(async () => { const s = await getSettings(); setStored(s); setDraft(s); });
  useEffect(() => {
    load();
    sttProcessors().then((p) => setProcessors(p || []), () => {});
    personalities().then((p) => setPeople(p || []), () => {});
  }, []);
  if (!draft || !stored) return <section><h1>Settings</h1><ErrorText text={act.error} /></section>;

  const change = (path: string, value: unknown) => { setDraft(setPath(draft, path, value)); setSaved(false); };
  const save = (e: Event) => {
    e.preventDefault();
    act.run(async () => {
      await updateSettings(draft);
      const now = await getSettings();
      // The running monitor follows the switch at once; the setting holds from the next start.
      if (!!now.engine?.autoSwitchEnabled !== !!stored.engine?.autoSwitchEnabled) {
        await setAutoSwitch(!!now.engine?.autoSwitchEnabled);
      }
      const n: Record<string, string> = {};
      for (const f of fields) {
        const want = getPath(draft, f);
        const got = getPath(now, f);
        if (JSON.stringify(want) !== JSON.stringify(got)) n[f] = `Stored as ${JSON.stringify(got)}`;
      }
      setNotes(n);
      setStored(now);
      setDraft(now);
      setSaved(true);
    });
  };
  const props = { draft, change, notes };
  const processorOptions = processors.map((p) => ({
    value: p.id, label: `${p.name || processorName(p.id)}${p.installed ? '' : ' (not installed)'}`,
  }));
  return (
    <section aria-labelledby="settings-title">
      <h1 id="settings-title">Settings</h1>
      <Microphone />
      <Voices settings={stored} onChange={load} />
      <form class="card grid-form" id="engine-settings" onSubmit={save}>
        <h2>Language and recognition</h2>
        <SelectField {...props} path="engine.language" label="Language you speak" options={languages} />
        <SelectField {...props} path="voice.responseLanguage" label="Language of replies"
          options={[{ value: '', label: 'The same' }, ...languages]} />
        <SelectField {...props} path="engine.sttModel" label="Speech recogniser" options={processorOptions} />
        <CheckField {...props} path="engine.performanceMode" label="Performance mode (less CPU, less accurate)" />
        <NumberField {...props} path="audio.inputGain" label="Microphone gain" />
        <NumberField {...props} path="audio.vadSensitivity" label="Voice detection sensitivity" min={0} max={100} />
        <h2>Game switching</h2>
        <CheckField {...props} path="engine.autoSwitchEnabled" label="Switch profiles with the game in front" />
        <SelectField {...props} path="engine.noMatchBehavior" label="When no game is in front"
          options={[{ value: 'keep_current', label: 'Keep the current profile' }, { value: 'deactivate', label: 'Turn the profile off' }]} />
        <h2>Gateway and AI</h2>
        <TextField {...props} path="engine.gatewayUrl" label="Gateway address" placeholder="The default gateway" />
        <SelectField {...props} path="engine.streaming_responses" label="Streaming replies"
          options={[{ value: 'default', label: 'Default' }, { value: 'enabled', label: 'On' }, { value: 'disabled', label: 'Off' }]} />
        <NumberField {...props} path="engine.waitTimeMs" label="Wait after speech (ms)" min={0} />
        <CheckField {...props} path="engine.quickReact" label="Quick reactions" />
        <span />
        <span class="row">
          <button type="submit" id="settings-save" disabled={act.busy}>Save settings</button>
          {saved && <span class="ok" role="status">{Object.keys(notes).length ? 'Saved, with the adjustments shown.' : 'Saved.'}</span>}
        </span>
        <ErrorText id="settings-error" text={act.error} />
      </form>
      <Personalities list={people} reload={() => personalities().then((p) => setPeople(p || []), () => {})} />
      <UsageStatistics />
      <Updates />
    </section>
  );
}
