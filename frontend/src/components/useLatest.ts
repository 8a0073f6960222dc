// Applies the answers of overlapping requests for one state in the order they were asked: the
// bridge serves calls on several threads, so an older answer can arrive after a newer one, and
// applying it would put back a state the newer answer had replaced. An answer is dropped once
// the answer of a request made after it has been applied. A state that follows a choice (the
// game or profile shown) names it with each request: an answer for an earlier choice is dropped
// as soon as a request for another is made, so it never shows under the new one. A dropped
// request's failure is dropped with it; a kept one's failure counts as its answer.
// A state that an event also brings (`pushed`) drops every answer asked before the event came:
// calls and events travel apart, so such an answer may be older than the event, and if it was
// not, the change it showed sends an event of its own after this one.
import { useRef } from 'preact/hooks';

interface Tickets { asked: number; applied: number; choice: string; choiceFrom: number }

async function ordered<T>(t: Tickets, request: () => Promise<T>, choice: string, apply: (value: T) => void): Promise<void> {
  const ticket = ++t.asked;
  if (choice !== t.choice) {
    t.choice = choice;
    t.choiceFrom = ticket;
  }
  const stale = () => ticket < t.applied || ticket < t.choiceFrom;
  let value: T;
  try {
    value = await request();
  } catch (err) {
    if (stale()) return;
    t.applied = ticket;
    throw err;
  }
  if (stale()) return;
  t.applied = ticket;
  apply(value);
}

const fresh = (): Tickets => ({ asked: 0, applied: 0, choice: '', choiceFrom: 0 });

function taker<T>(t: () => Tickets, apply: (value: T) => void) {
  const take = (request: () => Promise<T>, choice = ''): Promise<void> => ordered(t(), request, choice, apply);
  const pushed = (value: T) => {
    t().applied = t().asked + 1;
    apply(value);
  };
  return Object.assign(take, { pushed });
}

// For state outside a component (the shared store).
export function latest<T>(apply: (value: T) => void) {
  const t = fresh();
  return taker(() => t, apply);
}

export function useLatest<T>(apply: (value: T) => void) {
  const t = useRef<Tickets>(fresh());
  return taker(() => t.current, apply);
}
