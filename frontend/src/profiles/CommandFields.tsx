// The cells of a command being added or edited: its phrase, what it does and its reply.
import { KeyCapture } from '../components/KeyCapture';
import type { EffectiveAction } from '../types';

export function actionId(a: EffectiveAction): string {
  return String(a.actionId || a.id || '');
}

export interface Draft { phrase: string; key: string; gameAction: string; reply: string }

export function CommandFields({ d, setD, actions, idPrefix }: {
  d: Draft; setD: (d: Draft) => void; actions: EffectiveAction[]; idPrefix: string;
}) {
  return (
    <>
      <td><input id={`${idPrefix}-phrase`} aria-label="Phrase" placeholder="What you say" value={d.phrase}
        onInput={(e) => setD({ ...d, phrase: e.currentTarget.value })} /></td>
      <td class="keys">
        <KeyCapture id={`${idPrefix}-key`} label="Key to press" value={d.key}
          onChange={(key) => setD({ ...d, key, gameAction: '' })} />
        {actions.length > 0 && (
          <select id={`${idPrefix}-game-action`} aria-label="Or a game action" value={d.gameAction}
            onChange={(e) => setD({ ...d, gameAction: e.currentTarget.value, key: e.currentTarget.value ? '' : d.key })}>
            <option value="">or a game action…</option>
            {actions.map((a) => <option key={actionId(a)} value={actionId(a)}>{a.displayName || a.name || actionId(a)}</option>)}
          </select>
        )}
      </td>
      <td><input id={`${idPrefix}-reply`} aria-label="Spoken reply" placeholder="Reply (optional)" value={d.reply}
        onInput={(e) => setD({ ...d, reply: e.currentTarget.value })} /></td>
    </>
  );
}
