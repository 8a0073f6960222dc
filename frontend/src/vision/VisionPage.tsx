// Screen watchers: the chosen profile's watchers with the engine's counters and each
// watcher's own state, and the editor for creating, editing and testing one.
import { useEffect, useState } from 'preact/hooks';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import { useStore } from '../store';
import { deleteWatcher, getWatchers, visionState, type VisionState, type Watcher, type WatcherStatus } from './vision_api';
import { blankWatcher, WatcherEditor } from './WatcherEditor';
import { WatcherStatusLine } from './WatcherStatusLine';

export function VisionPage() {
  const s = useStore();
  const [profileId, setProfileId] = useState('');
  const [watchers, setWatchers] = useState<Watcher[]>([]);
  const [state, setState] = useState<VisionState | null>(null);
  const [editing, setEditing] = useState<Watcher | null>(null);
  const act = useAction();
  const profile = s.profiles.find((p) => p.id === profileId) || s.profiles.find((p) => p.active) || s.profiles[0];
  const pid = profile?.id || '';

  // The counters and the chosen profile's watchers are taken together.
  const take = useLatest((v: { state: VisionState; watchers: Watcher[] }) => {
    setState(v.state);
    setWatchers(v.watchers);
  });
  const reload = () => take(async () => ({
    state: await visionState(),
    watchers: pid ? (await getWatchers(pid)) || [] : [],
  }), pid);
  useEffect(() => { act.run(reload); }, [pid]);
  // The counters alone, for a watcher's event: the list changes only through this page.
  const takeState = useLatest((v: VisionState) => setState(v));
  useEffect(() => {
    // Each watcher event carries that watcher's status as it is now: it replaces the shown one.
    const offs = ['ombrel:watcher-triggered', 'ombrel:watcher-state-changed', 'ombrel:watcher-error']
      .map((name) => on(name, (payload: unknown) => {
        const p = payload as { watcherId?: string; status?: WatcherStatus } | null;
        if (p?.watcherId && p.status) {
          const { watcherId, status } = p;
          setWatchers((ws) => ws.map((w) => (w.id === watcherId ? { ...w, status } : w)));
        }
        act.run(() => takeState(visionState, pid));
      }));
    return () => offs.forEach((off) => off());
  }, [pid]);

  return (
    <section aria-labelledby="vision-title">
      <h1 id="vision-title">Vision</h1>
      <div class="card">
        <div class="row">
          <label class="grow">Profile
            <select id="vision-profile" value={pid} onChange={(e) => setProfileId((e.target as HTMLSelectElement).value)}>
              {s.profiles.map((p) => <option value={p.id} key={p.id}>{p.name}</option>)}
            </select>
          </label>
          <button type="button" id="watcher-new" disabled={!pid}
            onClick={() => setEditing(blankWatcher(pid, profile?.personalityId || ''))}>New watcher</button>
        </div>
        <p id="vision-state" class="muted">
          {state ? `${state.runningWatcherCount} running of ${state.totalWatcherCount} watchers${state.isRunning ? '' : ' — the watcher engine is idle'}` : 'Loading…'}
        </p>
        {watchers.length === 0 ? <p class="muted" id="watchers-empty">This profile has no screen watchers yet.</p> : (
          <ul class="list" id="watchers">
            {watchers.map((w) => (
              <li key={w.id} class="row" data-watcher={w.id}>
                <span class="grow">{w.name}{w.enabled ? '' : ' (off)'} <WatcherStatusLine watcher={w} /></span>
                <button type="button" onClick={() => setEditing(w)}>Edit</button>
                <button type="button" onClick={() => act.run(async () => { await deleteWatcher(pid, w.id); await reload(); })}>Delete</button>
              </li>
            ))}
          </ul>
        )}
        <ErrorText text={act.error} />
      </div>
      {editing && <WatcherEditor key={editing.id || 'new'} initial={editing}
        onDone={(saved) => { setEditing(null); if (saved) act.run(reload); }} />}
    </section>
  );
}
