// The microphone: the device, chosen for the engine at once, and a test that shows its live
// level and whether it hears speech, until stopped or the engine's time limit.
import { useEffect, useState } from 'preact/hooks';
import { captureDeviceId, getSettings, inputDevices, setCaptureDevice, startMicTest, stopMicTest } from '../api';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { Meter } from '../components/Meter';
import { useAction } from '../components/useAction';
import type { Device } from '../types';

// The name each device is shown by: two of one name (two headsets of one model) are numbered in
// the order of their IDs, which the sound server keeps for a device, so each keeps its number.
export function deviceLabels(devices: Device[]): Map<string, string> {
  const byName = new Map<string, Device[]>();
  for (const d of devices) {
    const name = d.name || d.id;
    byName.set(name, [...(byName.get(name) || []), d]);
  }
  const labels = new Map<string, string>();
  for (const [name, same] of byName) {
    const ordered = [...same].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    ordered.forEach((d, i) => labels.set(d.id, same.length > 1 ? `${name} (${i + 1})` : name));
  }
  return labels;
}

export function Microphone() {
  const [devices, setDevices] = useState<Device[]>([]);
  const [listed, setListed] = useState(false);
  const [current, setCurrent] = useState('');
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const [speaking, setSpeaking] = useState(false);
  const act = useAction();
  useEffect(() => {
    act.run(async () => {
      setDevices((await inputDevices()) || []);
      setListed(true);
      // The live or last chosen device, else the saved one ("default" is the first option).
      const saved = String((await getSettings())?.audio?.micDeviceId || '');
      const now = (await captureDeviceId()) || saved;
      setCurrent(now === 'default' ? '' : now);
    });
    const offLevel = on('ombrel:mic-test-level', (p: { level?: number; done?: boolean }) => {
      setLevel(Number(p?.level) || 0);
      if (p?.done) setTesting(false);
    });
    const offVad = on('ombrel:mic-test-vad', (p: { speaking?: boolean }) => setSpeaking(!!p?.speaking));
    return () => { offLevel(); offVad(); stopMicTest().catch(() => {}); };
  }, []);
  const choose = (id: string) => act.run(async () => { await setCaptureDevice(id || 'default'); setCurrent(id); });
  const test = () => act.run(async () => {
    if (testing) { await stopMicTest(); setTesting(false); return; }
    setTesting(true);
    try {
      const sensitivity = Number((await getSettings())?.audio?.vadSensitivity) || 0;
      await startMicTest(current, sensitivity);
    } catch (err) { setTesting(false); throw err; }
  });
  const labels = deviceLabels(devices);
  return (
    <div class="card grid-form" id="microphone-settings">
      <h2>Microphone</h2>
      <label for="microphone">Microphone</label>
      <select id="microphone" value={current} onChange={(e) => choose(e.currentTarget.value)}>
        <option value="">The system's default microphone</option>
        {devices.map((d) => <option key={d.id} value={d.id}>{labels.get(d.id)}</option>)}
        {/* A saved device that is gone (an unplugged headset) stays shown, so that any other
            choice, the default among them, is a change. */}
        {listed && current && !devices.some((d) => d.id === current) && (
          <option value={current} disabled>The saved microphone (not connected)</option>
        )}
      </select>
      <label>Test</label>
      <span class="row grow">
        <button type="button" id="microphone-test" onClick={test}>{testing ? 'Stop test' : 'Test microphone'}</button>
        <Meter id="mic-test-level" level={level} label="Microphone test level" />
        {testing && <span class="muted">{speaking ? 'Hearing speech' : 'Say something…'}</span>}
      </span>
      <ErrorText id="devices-error" text={act.error} />
    </div>
  );
}
