// Applies the answers of overlapping requests for one state in the order they were asked: the
// bridge serves calls on several threads, so an older answer can arrive after a newer one, and
// applying it would put back a state the newer answer had replaced. An answer is dropped once
// the answer of a request made after it has been applied.
import { useRef } from 'preact/hooks';

export function useLatest<T>(apply: (value: T) => void) {
  const asked = useRef(0);
  const applied = useRef(0);
  return async (request: () => Promise<T>): Promise<void> => {
    const ticket = ++asked.current;
    const value = await request();
    if (ticket < applied.current) return;
    applied.current = ticket;
    apply(value);
  };
}
