// Notifications from the service, and the system chat: what was said to Ombrel outside a
// game and its answers.
import { useEffect, useState } from 'preact/hooks';
import { cachedNotifications, fetchNotifications, markNotificationsSeen, sendSystemChat, systemChatHistory, type Notifications } from '../api';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import type { ChatEntry } from '../types';

function text(n: Record<string, any>): string {
  return String(n.message || n.title || n.body || '');
}

export function NotificationsPage() {
  const [notes, setNotes] = useState<Notifications | null>(null);
  const [chat, setChat] = useState<ChatEntry[]>([]);
  const [say, setSay] = useState('');
  const list = useAction();
  const talk = useAction();
  const takeChat = useLatest(setChat);
  const loadChat = () => takeChat(async () => (await systemChatHistory())?.entries || []).catch(() => {});
  useEffect(() => {
    list.run(async () => setNotes(await cachedNotifications()));
    loadChat();
    const off = on('ombrel:system-chat-updated', loadChat);
    return off;
  }, []);
  const items = notes?.data || [];
  return (
    <section aria-labelledby="notifications-title">
      <h1 id="notifications-title">Notifications</h1>
      <div class="card">
        <div class="row">
          <h2 class="grow">From Ombrel{notes?.unread_count ? ` (${notes.unread_count} new)` : ''}</h2>
          <button type="button" onClick={() => list.run(async () => setNotes(await fetchNotifications()))}>Check now</button>
          {items.length > 0 && (
            <button type="button" onClick={() => list.run(async () => {
              await markNotificationsSeen(items.map((n) => String(n.id)));
              setNotes(await cachedNotifications());
            })}>Mark all read</button>
          )}
        </div>
        {items.length === 0 ? <p class="muted">No notifications.</p> : (
          <ul class="plain" id="notification-list">
            {items.map((n, i) => <li key={String(n.id ?? i)}>{text(n)}</li>)}
          </ul>
        )}
        <ErrorText text={list.error} />
      </div>
      <div class="card">
        <h2>System chat</h2>
        {chat.length === 0 ? <p class="muted">Nothing said yet.</p> : (
          <ol class="chat" id="system-chat">
            {chat.map((c) => <li key={c.id} class={c.role}><span class="who">{c.role === 'user' ? 'You' : 'Ombrel'}</span><span>{c.text}</span></li>)}
          </ol>
        )}
        <form class="row" onSubmit={(e) => {
          e.preventDefault();
          talk.run(async () => { await sendSystemChat(say.trim()); setSay(''); await loadChat(); });
        }}>
          <input class="grow" aria-label="Message to Ombrel" placeholder="Ask Ombrel something" required value={say}
            onInput={(e) => setSay(e.currentTarget.value)} />
          <button type="submit" disabled={talk.busy}>Send</button>
        </form>
        <ErrorText text={talk.error} />
      </div>
    </section>
  );
}
