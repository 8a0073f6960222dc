// The page's side of the loopback bridge: calls of the bound objects and events both ways.
// The per-launch token comes in the page's URL fragment and goes with every call. Only
// api.ts calls call(), each with literal object and method names, so that a test can check
// every call the page can make against the program's bound methods.
const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
type Listener = (payload: any) => void;
const listeners = new Map<string, Listener[]>();
let socket: WebSocket | null = null;

// A failed call: the service's text (for the log) and, when it gives one, the reason the page
// says in the player's words.
export class BridgeError extends Error {
  constructor(message: string, readonly status: number, readonly reason = '') {
    super(message);
  }
}

export async function call<T = unknown>(object: string, method: string, ...args: unknown[]): Promise<T> {
  let res: Response;
  try {
    res = await fetch('/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Ombrel-Token': token },
      body: JSON.stringify({ object, method, args }),
    });
  } catch {
    throw new BridgeError('Ombrel is not answering. Is it still running?', 0);
  }
  const body = await res.json().catch(() => null);
  if (!res.ok) {
    throw new BridgeError(body && body.error ? String(body.error) : `HTTP ${res.status}`, res.status,
      body && typeof body.reason === 'string' ? body.reason : '');
  }
  return body as T;
}

export function on(name: string, fn: Listener): () => void {
  const list = listeners.get(name) || [];
  list.push(fn);
  listeners.set(name, list);
  return () => listeners.set(name, (listeners.get(name) || []).filter((f) => f !== fn));
}

export function send(name: string, payload: unknown = null): void {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ name, payload }));
}

export function connect(): Promise<void> {
  return new Promise((resolve) => {
    socket = new WebSocket(`ws://${location.host}/events?token=${encodeURIComponent(token)}`);
    socket.addEventListener('open', () => resolve());
    socket.addEventListener('message', (msg) => {
      let event: { name?: string; payload?: unknown };
      try { event = JSON.parse(String(msg.data)); } catch { return; }
      if (!event || typeof event.name !== 'string') return;
      for (const fn of listeners.get(event.name) || []) fn(event.payload);
    });
  });
}
