// A key chosen by pressing it: the program watches the keyboard (the input capture service)
// and answers with the key's name; Escape in the page or the button again cancels.
import { useEffect, useState } from 'preact/hooks';
import { cancelCapture, captureNextKey } from '../api';
import { friendly } from '../errors';

export function KeyCapture({ id, value, onChange, label }: {
  id: string; value: string; onChange: (key: string) => void; label: string;
}) {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    if (!waiting) return undefined;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') cancelCapture().catch(() => {}); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [waiting]);
  async function capture() {
    if (waiting) {
      await cancelCapture().catch(() => {});
      return;
    }
    setWaiting(true);
    setError('');
    try {
      onChange(await captureNextKey());
    } catch (err) {
      const text = friendly(err);
      if (text !== 'Cancelled.') setError(text);
    } finally {
      setWaiting(false);
    }
  }
  return (
    <span class="key-capture">
      <button id={id} type="button" class={waiting ? 'capturing' : ''} aria-label={label}
        aria-live="polite" onClick={capture}>
        {waiting ? 'Press a key… (Esc cancels)' : value || 'Choose key'}
      </button>
      {error && <span class="error" role="alert">{error}</span>}
    </span>
  );
}
