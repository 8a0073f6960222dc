// A game's effective actions, as its definition layers combine them.
import type { GameDefinitionStack } from '../api';

export function GameActions({ stack }: { stack: GameDefinitionStack }) {
  const actions = stack.effectiveActions || [];
  return (
    <div>
      <h2 id="game-detail-title">{String(stack.effectiveGame?.name || stack.gameId)}</h2>
      <p class="muted">{stack.layers.length === 1 ? '1 layer' : `${stack.layers.length} layers`}</p>
      {stack.runtimeRefreshError && <p class="error">{stack.runtimeRefreshError}</p>}
      {actions.length === 0 ? <p class="muted" id="game-no-actions">This game has no actions yet.</p> : (
        <table id="game-actions">
          <thead><tr><th>Action</th><th>Description</th><th>Category</th><th>Default key</th></tr></thead>
          <tbody>
            {actions.map((a) => (
              <tr key={a.id}><td>{a.id}</td><td>{a.description}</td><td>{a.category}</td><td>{a.defaultBinding || ''}</td></tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
