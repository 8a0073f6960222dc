import type { Voice } from '../types';

// The system voice (espeak-ng here) is always there; the engine lists the downloadable ones.
export const systemVoice: Voice = { id: 'sapi-default', name: 'System voice' };

export function withSystemVoice(list: Voice[] | null): Voice[] {
  return [systemVoice, ...(list || []).filter((v) => v.id !== systemVoice.id)];
}
