// The state every page shares: the engine's last state, the profiles, the action log and
// where the player is. A small observable: pages read it through useStore and it changes
// only through set().
import { useEffect, useState } from 'preact/hooks';
import type { ActionLogMetrics } from './api';
import type { ActionLogEntry, EngineState, Profile } from './types';

export type Page = 'home' | 'profiles' | 'bindings' | 'settings' | 'account' | 'notifications'
  | 'games' | 'models' | 'setup' | 'vision' | 'actionlog';

export interface State {
  page: Page;
  engine: EngineState | null;
  muted: boolean;
  profiles: Profile[];
  log: ActionLogEntry[];
  metrics: ActionLogMetrics | null;
  feedbackOpen: boolean;
  lastHeard: string;
  editingProfileId: string;
}

let state: State = {
  page: 'home', engine: null, muted: false, profiles: [], log: [], metrics: null, feedbackOpen: false, lastHeard: '', editingProfileId: '',
};
const watchers = new Set<() => void>();

export function get(): State { return state; }

export function set(change: Partial<State>): void {
  state = { ...state, ...change };
  for (const w of watchers) w();
}

export function useStore(): State {
  const [, tick] = useState(0);
  useEffect(() => {
    const w = () => tick((n) => n + 1);
    watchers.add(w);
    return () => { watchers.delete(w); };
  }, []);
  return state;
}

export function activeProfileId(s: State): string {
  return s.engine?.activeProfileId || s.profiles.find((p) => p.active)?.id || '';
}
