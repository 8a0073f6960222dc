// One game of the library: its icon, name, where its definition comes from and its status.
import type { GameSummary } from '../api';

const sources: Record<string, string> = { ombrel: 'Ombrel', local: 'Local', community: 'Community' };

export function GameRow({ game, selected, onOpen }: { game: GameSummary; selected: boolean; onOpen: () => void }) {
  return (
    <tr data-game-id={game.id} class={selected ? 'current' : ''}>
      <td aria-hidden="true">{game.icon}</td>
      <td>{game.name}{game.hasLocalDraft && game.source !== 'local' ? ' (edited)' : ''}</td>
      <td>{sources[game.source] || game.source}</td>
      <td>{game.disabled ? 'disabled' : game.status || ''}</td>
      <td><button type="button" aria-label={`Show actions of ${game.name}`} onClick={onOpen}>Actions</button></td>
    </tr>
  );
}
