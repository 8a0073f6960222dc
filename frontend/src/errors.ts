// Errors as a player reads them: the service's own words, less the plumbing.
import { BridgeError } from './bridge';

export function friendly(err: unknown): string {
  if (!err) return '';
  let text = err instanceof Error ? err.message : String(err);
  if (err instanceof BridgeError && err.status === 404) return 'This version of Ombrel cannot do that yet.';
  if (text === 'not available in this build') return 'This part of Ombrel is not in this version.';
  if (text === 'cancelled') return 'Cancelled.';
  if (/must be authenticated|sign in to|account required/i.test(text)) return 'Sign in first, on the Account page.';
  if (text.startsWith('voice model missing')) return 'This voice is not downloaded yet; replies use the system voice meanwhile.';
  if (text.startsWith('HTTP 5')) return 'Ombrel ran into a problem. Try again.';
  text = text.replace(/^(argument \d+ must be)/, 'A value is missing or wrong: $1');
  return text.charAt(0).toUpperCase() + text.slice(1);
}
