// One watcher being created or edited: a sentence drafted into a watcher, its fields, the game
// window it looks at and the region chosen on screen over that window, and a test session.
import { useEffect, useState } from 'preact/hooks';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import {
  captureWindows, createWatcher, draftWatcher, selectDesktopRegion, testWatcher, updateWatcher,
  type CaptureWindow, type TestResult, type Watcher,
} from './vision_api';

export function blankWatcher(profileId: string, personalityId: string): Watcher {
  return {
    schemaVersion: 2, id: '', name: 'New watcher', profileId, region: { x: 0, y: 0, width: 1, height: 1 },
    result: { kind: 'alert', visualNotification: true, speechMode: 'fixed', fixedText: 'Watcher alert' },
    detector: { kind: 'basic_area_change', changeThresholdPercent: 10, requiresComparison: true },
    frequency: 5000, afkTimeoutMinutes: 10, enabled: false, activePersonalityId: personalityId,
  };
}

let sessions = 0;

export function WatcherEditor({ initial, onDone }: { initial: Watcher; onDone: (saved: boolean) => void }) {
  const [w, setW] = useState<Watcher>(initial);
  const [description, setDescription] = useState('');
  const [windows, setWindows] = useState<CaptureWindow[]>([]);
  const [test, setTest] = useState<TestResult | null>(null);
  const [session] = useState(() => `vision-test-${Date.now()}-${++sessions}`);
  const [note, setNote] = useState('');
  const act = useAction();
  const windowsAct = useAction();
  useEffect(() => {
    windowsAct.run(async () => setWindows((await captureWindows(initial.profileId)) || []));
  }, [initial.profileId]);
  const edit = (patch: Partial<Watcher>) => setW({ ...w, ...patch });
  const anchor = windows.find((x) => x.processName === w.windowAnchorProcessName);

  async function chooseRegion() {
    if (!anchor) return;
    const b = anchor.region;
    const r = await selectDesktopRegion({
      requestId: `vision-region-${Date.now()}`, captureBounds: b, maxPixelCount: 0,
      selectionMode: 'area', confirmationMode: 'button', confirmationInstruction: '',
    });
    if (!r.confirmed) return;
    edit({
      region: { x: b.x + r.rect.x, y: b.y + r.rect.y, width: r.rect.width, height: r.rect.height },
      windowRelativeRegion: {
        x: r.rect.x / b.width, y: r.rect.y / b.height, width: r.rect.width / b.width, height: r.rect.height / b.height,
      },
    });
  }

  return (
    <div class="card" id="watcher-editor">
      <h2>{w.id ? 'Edit watcher' : 'New watcher'}</h2>
      {!w.id && (
        <div class="row">
          <label class="grow">Describe what to watch for
            <input id="watcher-description" value={description} onInput={(e) => setDescription((e.target as HTMLInputElement).value)} />
          </label>
          <button type="button" id="watcher-draft" disabled={act.busy} onClick={() => act.run(async () => {
            const plan = await draftWatcher(description, w.profileId);
            setW({ ...plan.draft, profileId: w.profileId });
            setNote(plan.status === 'manual_fallback' ? 'No suggestion available: a starting point to edit.' : 'Drafted from your description.');
          })}>Draft</button>
        </div>
      )}
      {note && <p class="muted" id="watcher-draft-note">{note}</p>}
      <label>Name <input id="watcher-name" value={w.name} onInput={(e) => edit({ name: (e.target as HTMLInputElement).value })} /></label>
      <label>Spoken alert <input id="watcher-text" value={w.result.fixedText || ''}
        onInput={(e) => edit({ result: { ...w.result, fixedText: (e.target as HTMLInputElement).value } })} /></label>
      <label>Check every (seconds) <input id="watcher-frequency" type="number" min={5} value={w.frequency / 1000}
        onInput={(e) => edit({ frequency: Math.round(Number((e.target as HTMLInputElement).value) * 1000) })} /></label>
      <label>Game window
        <select id="watcher-window" value={w.windowAnchorProcessName || ''}
          onChange={(e) => edit({ windowAnchorProcessName: (e.target as HTMLSelectElement).value || undefined })}>
          <option value="">Choose a window</option>
          {windows.map((x) => <option value={x.processName} key={x.id}>{x.title} ({x.processName})</option>)}
        </select>
      </label>
      <ErrorText id="watcher-windows-error" text={windowsAct.error} />
      <div class="row">
        <span class="grow" id="watcher-region">Region: {w.region.width} × {w.region.height} at {w.region.x}, {w.region.y}</span>
        <button type="button" id="watcher-choose-region" disabled={!anchor || act.busy} onClick={() => act.run(chooseRegion)}>Choose region on screen</button>
      </div>
      <label><input type="checkbox" id="watcher-enabled" checked={w.enabled}
        onChange={(e) => edit({ enabled: (e.target as HTMLInputElement).checked })} /> Enabled</label>
      <div class="row">
        <button type="button" id="watcher-test" disabled={act.busy} onClick={() => act.run(async () => setTest(await testWatcher(w, session)))}>Test</button>
        <button type="button" id="watcher-save" disabled={act.busy} onClick={() => act.run(async () => {
          await (w.id ? updateWatcher(w) : createWatcher(w));
          onDone(true);
        })}>Save</button>
        <button type="button" onClick={() => onDone(false)}>Close</button>
      </div>
      {test && (
        <p id="watcher-test-result" class={test.success ? '' : 'error'}>
          {test.success ? `Test: ${test.status}${test.result ? ` — ${test.result}` : ''}` : `Test failed: ${test.error}`}
        </p>
      )}
      <ErrorText id="watcher-error" text={act.error} />
    </div>
  );
}
