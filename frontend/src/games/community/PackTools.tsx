// A game's actions edited as one pack (descriptions and categories), and the game exported to
// or imported from a pack file.
import { useEffect, useState } from 'preact/hooks';
import { ErrorText } from '../../components/ErrorText';
import { useAction } from '../../components/useAction';
import { useLatest } from '../../components/useLatest';
import {
  exportGamePack, exportGamePackToFile, gameAuthoring, importGamePack, importGamePackFromFile, packFileDialogs,
  saveGameAuthoring, type GamePack,
} from './communityApi';

export function PackTools({ gameId, revision, onChanged }: { gameId: string; revision: string; onChanged: (id: string) => void }) {
  const [pack, setPack] = useState<GamePack | null>(null);
  const [saved, setSaved] = useState('');
  const load = useAction();
  const save = useAction();
  const transfer = useAction();
  // The window's file dialogs when there are any; the page's own file input and download else.
  const [dialogs, setDialogs] = useState(false);
  const [exported, setExported] = useState('');
  useEffect(() => { packFileDialogs().then((d) => setDialogs(!!d), () => {}); }, []);
  const take = useLatest(setPack);
  useEffect(() => {
    setPack(null);
    load.run(() => take(() => gameAuthoring(gameId), gameId));
  }, [gameId, revision]);

  const edit = (i: number, field: 'description' | 'category', value: string) => {
    if (!pack) return;
    const actions = [...(pack.definition.actions || [])];
    actions[i] = { ...actions[i], [field]: value };
    setPack({ ...pack, definition: { ...pack.definition, actions } });
  };

  return (
    <div id="pack-tools">
      <h3>Edit actions</h3>
      <ErrorText text={load.error} />
      {pack && (
        <form onSubmit={(e) => {
          e.preventDefault();
          save.run(async () => {
            await saveGameAuthoring(gameId, revision, pack);
            setSaved('Saved');
            onChanged(gameId);
          });
        }}>
          <table id="pack-actions">
            <thead><tr><th>Action</th><th>Description</th><th>Category</th></tr></thead>
            <tbody>
              {(pack.definition.actions || []).map((a, i) => (
                <tr key={a.id} data-action-id={a.id}>
                  <td>{a.id}</td>
                  <td><input aria-label={`Description of ${a.id}`} value={a.description}
                    onInput={(e) => edit(i, 'description', e.currentTarget.value)} /></td>
                  <td><input aria-label={`Category of ${a.id}`} value={a.category}
                    onInput={(e) => edit(i, 'category', e.currentTarget.value)} /></td>
                </tr>
              ))}
            </tbody>
          </table>
          <button type="submit" id="save-pack" disabled={save.busy}>Save actions</button> <span class="muted">{saved}</span>
        </form>
      )}
      <ErrorText text={save.error} />
      {dialogs ? (
        <div class="row">
          <button type="button" id="export-pack" disabled={transfer.busy} onClick={() => transfer.run(async () => {
            const path = await exportGamePackToFile(gameId);
            setExported(path ? `Saved to ${path}` : '');
          })}>Export pack</button>
          <button type="button" id="import-pack-file" disabled={transfer.busy} onClick={() => transfer.run(async () => {
            const made = await importGamePackFromFile();
            if (made) onChanged(made.gameId);
          })}>Import pack</button>
          <span class="muted" role="status">{exported}</span>
        </div>
      ) : (
        <div class="row">
          <button type="button" id="export-pack" disabled={transfer.busy} onClick={() => transfer.run(async () => {
            const text = await exportGamePack(gameId);
            const link = document.createElement('a');
            link.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
            link.download = `${gameId}.json`;
            link.click();
            URL.revokeObjectURL(link.href);
          })}>Export pack</button>
          <label class="button">Import pack
            <input type="file" id="import-pack" accept=".json,.yaml,.yml" hidden onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (file) transfer.run(async () => onChanged((await importGamePack(await file.text())).gameId));
            }} />
          </label>
        </div>
      )}
      <ErrorText text={transfer.error} />
    </div>
  );
}
