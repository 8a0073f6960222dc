// A key chosen by pressing it: the program watches the keyboard (the input capture service)
// and answers with the key's name; Escape in the page or the button again cancels.
import { useEffect, useRef, useState } from 'preact/hooks';
import { cancelCapture, captureNextKey } from '../api';
import { friendly } from '../errors';

export function KeyCapture({ id, value, onChange, label }: {
  id: string; value: string; onChange: (key: string) => void; label: string;
}) {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState('');
  // Set when the player cancels: the capture may still answer with the Escape key it saw.
  const cancelled = useRef(false);
  const cancel = () => { cancelled.current = true; return cancelCapture().catch(() => {}); };
  useEffect(() => {
    if (!waiting) return undefined;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') cancel(); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [waiting]);
  async function capture() {
    if (waiting) {
      await cancel();
      return;
    }
    cancelled.current = false;
    setWaiting(true);
    setError('');
    try {
      const key = await captureNextKey();
      if (!cancelled.current) onChange(key);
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
