// The page's side of the loopback bridge: calls of the bound objects and events both ways.
// The per-launch token comes in the page's URL fragment and goes with every call.
const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
const listeners = new Map();
let socket = null;

export async function call(object, method, ...args) {
  const res = await fetch('/call', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ombrel-Token': token },
    body: JSON.stringify({ object, method, args }),
  });
  const body = await res.json().catch(() => null);
  if (!res.ok) throw new Error(body && body.error ? body.error : `HTTP ${res.status}`);
  return body;
}

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
}

export function send(name, payload = null) {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify({ name, payload }));
  }
}

export function connect() {
  return new Promise((resolve) => {
    socket = new WebSocket(`ws://${location.host}/events?token=${encodeURIComponent(token)}`);
    socket.addEventListener('open', () => resolve());
    socket.addEventListener('message', (msg) => {
      let event;
      try { event = JSON.parse(msg.data); } catch { return; }
      for (const fn of listeners.get(event.name) || []) fn(event.payload);
      for (const fn of listeners.get('*') || []) fn(event.name, event.payload);
    });
  });
}
