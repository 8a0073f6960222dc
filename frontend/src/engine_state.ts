// The engine's state in the shared store, as its events bring it and when asked again: a profile
// switched in a running engine sends no state of its own, so whoever switched it asks.
import { engineState } from './api';
import { reloadProfiles } from './profiles/reload';
import { get, set } from './store';
import type { EngineState } from './types';

export function onEngineState(e: EngineState) {
  if (!e) return;
  const change: Parameters<typeof set>[0] = { engine: e };
  if (e.finalText) change.lastHeard = e.finalText;
  const before = get().engine?.activeProfileId;
  set(change);
  if (before !== undefined && before !== e.activeProfileId) reloadProfiles().catch(() => {});
}

export const reloadEngineState = (): Promise<void> => engineState().then(onEngineState, () => {});
