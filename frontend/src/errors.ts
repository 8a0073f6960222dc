// Errors as a player reads them: the service's own words, less the plumbing.
import { BridgeError } from './bridge';

// The reasons the service gives, in the player's words: what is wrong and where to mend it.
const reasons: Record<string, string> = {
  'speech-model-missing': 'The speech recognition model is not downloaded yet. Download it on the Models page.',
  'speech-model-damaged': 'The speech recognition model is damaged or only partly downloaded. Download it again on the Models page.',
  'wake-word-model-missing': 'This profile listens for a wake word, but no wake-word model is installed. Turn on push-to-talk in Settings, or install a wake-word model on the Models page.',
  'microphone-missing': 'The microphone chosen for Ombrel is not connected. Plug it back in, or choose a microphone that is there in Settings.',
  'wake-word-model-damaged': 'The wake-word model is damaged or only partly downloaded. Install it again on the Models page, or turn on push-to-talk in Settings.',
};

export function friendly(err: unknown): string {
  if (!err) return '';
  if (err instanceof BridgeError && reasons[err.reason]) return reasons[err.reason];
  let text = err instanceof Error ? err.message : String(err);
  if (err instanceof BridgeError && err.status === 404) return 'This version of Ombrel cannot do that yet.';
  if (text === 'not available in this build') return 'This part of Ombrel is not in this version.';
  if (text === 'cancelled') return 'Cancelled.';
  if (/must be authenticated|sign in to|account required/i.test(text)) return 'Sign in first, on the Account page.';
  if (text.startsWith('voice model missing')) return 'This voice is not downloaded yet; replies use the system voice meanwhile.';
  if (err instanceof BridgeError && err.status === 413) {
    return 'This is too large to send from the window: one change carries at most 1 MiB (a profile of about 5,000 manual commands).';
  }
  if (/refusing to overwrite profiles after failed load/.test(text)) {
    return 'Your profiles file is damaged, so nothing can be saved until it is mended or moved away; it was kept as it is.';
  }
  const manifest = /^fetch asset manifest: (?:HTTP status (\d{3}))?/i.exec(text);
  if (manifest) {
    return `The list of models could not be fetched${manifest[1] ? `: the server answered ${manifest[1]}` : ''}. Try again later.`;
  }
  if (/^read asset manifest: /i.test(text)) return 'The list of models the server sent could not be read. Try again later.';
  if (/^asset \S+ is currently in use$/.test(text)) return 'This model is in use (by a profile or the settings), so it stays.';
  if (text.startsWith('HTTP 5')) return 'Ombrel ran into a problem. Try again.';
  text = text.replace(/^(argument \d+ must be)/, 'A value is missing or wrong: $1');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// A result's error as the service words it, less the transport's own: an address, a dropped
// connection or a decoder's complaint after the service's first words.
export function withoutTransport(text: string): string {
  const m = /^([^:]+): (?:http request: |parse response: |.*https?:\/\/)/.exec(text);
  return m ? `${m[1]}: the server could not be reached, or its answer could not be read.` : text;
}
