// The page list down the side; arrow keys move between the pages as well as Tab.
import { set, type Page } from '../store';

export const pages: { id: Page; label: string }[] = [
  { id: 'home', label: 'Home' },
  { id: 'actionlog', label: 'Action log' },
  { id: 'profiles', label: 'Profiles' },
  { id: 'bindings', label: 'Key bindings' },
  { id: 'settings', label: 'Settings' },
  { id: 'account', label: 'Account' },
  { id: 'notifications', label: 'Notifications' },
  // The game library.
  { id: 'games', label: 'Games' },
  // The downloadable recognisers and voices.
  { id: 'models', label: 'Models' },
  // First-run setup with the demo.
  { id: 'setup', label: 'Setup' },
  // Screen watchers.
  { id: 'vision', label: 'Vision' },
];

export function Nav({ page }: { page: Page }) {
  function onKeyDown(e: KeyboardEvent) {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const i = pages.findIndex((p) => p.id === page);
    const next = pages[(i + (e.key === 'ArrowDown' ? 1 : pages.length - 1)) % pages.length];
    set({ page: next.id });
    document.getElementById(`nav-${next.id}`)?.focus();
  }
  return (
    <nav aria-label="Pages" onKeyDown={onKeyDown}>
      {pages.map((p) => (
        <button type="button" id={`nav-${p.id}`} key={p.id} class={p.id === page ? 'current' : ''}
          aria-current={p.id === page ? 'page' : undefined} onClick={() => set({ page: p.id })}>
          {p.label}
        </button>
      ))}
    </nav>
  );
}
