// A configuration whose first-run set-up is not finished opens on the set-up page; one whose
// status cannot be read opens as usual.
import { set } from '../store';
import { activationStatus } from './api';

export async function openSetupWhenRequired(): Promise<void> {
  try {
    if ((await activationStatus()).required) set({ page: 'setup' });
  } catch { /* the set-up stays reachable from the page list */ }
}
