import { getProfiles } from '../api';
import { latest } from '../components/useLatest';
import { set } from '../store';
import type { Profile } from '../types';

const take = latest((profiles: Profile[]) => set({ profiles }));

// Reads the profiles again: after each change, since the App changes store and engine together.
export function reloadProfiles(): Promise<void> {
  return take(async () => (await getProfiles()) || []);
}
