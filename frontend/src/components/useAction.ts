// Runs a player's action: busy while it runs, its error kept to be shown where it happened.
import { useState } from 'preact/hooks';
import { friendly } from '../errors';

export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  async function run<T>(fn: () => Promise<T>): Promise<T | undefined> {
    setBusy(true);
    setError('');
    try {
      return await fn();
    } catch (err) {
      setError(friendly(err));
      return undefined;
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, run, setError };
}
