import { getProfiles } from '../api';
import { set } from '../store';

// Reads the profiles again: after each change, since the App changes store and engine together.
export async function reloadProfiles(): Promise<void> {
  set({ profiles: (await getProfiles()) || [] });
}
