// At start and whenever the signed-in owner changes: the executables that owner linked by path
// which are gone or cannot be read, so that the player can fix the game's entry. A result is
// shown once (by owner and snapshot) and only for the owner it was asked for.
import { useEffect, useRef, useState } from 'preact/hooks';
import { authState } from '../api';
import { on } from '../bridge';
import { validateStartupExecutables, type StartupExecutableValidationResult } from '../games/associations_api';
import { set } from '../store';
import type { AuthState } from '../types';

// The owner id as the association service forms it; '' while the account is still loading.
export function startupOwnerId(a: AuthState | null | undefined): string {
  if (!a || a.status === 'loading') return '';
  if (a.status === 'authenticated') return a.userId ? `user:${a.userId}` : `email:${(a.email || '').toLowerCase()}`;
  return 'guest';
}

const kindText = { missing: 'missing', inaccessible: 'cannot be read' };

export function StartupExecutableCheck() {
  const [result, setResult] = useState<StartupExecutableValidationResult | null>(null);
  const asked = useRef('');
  const seen = useRef(new Set<string>());

  useEffect(() => {
    const check = async (state?: AuthState) => {
      const owner = startupOwnerId(state || await authState().catch(() => null));
      if (!owner || owner === asked.current) return;
      asked.current = owner;
      setResult(null);
      const r = await validateStartupExecutables(owner).catch(() => null);
      // A reply for an owner no longer current, or one already shown, is dropped.
      if (!r || r.ownerId !== asked.current) return;
      const key = `${r.ownerId}\n${r.snapshotRevision}`;
      if (seen.current.has(key)) return;
      seen.current.add(key);
      if (r.issues.length > 0) setResult(r);
    };
    check();
    return on('ombrel:auth-state', (s: AuthState) => { check(s && typeof s.status === 'string' ? s : undefined); });
  }, []);

  if (!result) return null;
  return (
    <div class="card banner" id="missing-executables" role="status">
      <p>{result.issues.length === 1 ? 'A game executable' : 'Some game executables'} linked on this machine
        {result.issues.length === 1 ? ' is' : ' are'} no longer usable:</p>
      <ul>
        {result.issues.map((i) => (
          <li key={i.associationId + i.gameKey} data-game-key={i.gameKey}>
            {i.gameName}: {i.executable} ({i.path}) {kindText[i.kind] || i.kind}
          </li>
        ))}
      </ul>
      <span class="row">
        <button type="button" id="missing-executables-open" onClick={() => { set({ page: 'games' }); setResult(null); }}>
          Open Games</button>
        <button type="button" onClick={() => setResult(null)}>Close</button>
      </span>
    </div>
  );
}
