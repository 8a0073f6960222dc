// Key bindings: a game's binding file imported into a profile (chosen through the file
// dialog, or typed), the parser chosen, a preview of what it read, and the actions the
// profile then has with where each comes from.
import { useState } from 'preact/hooks';
import { browseBindingFile, parseBindingFile, parseBindingFileWithAI, recordImportCompleted, updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { newId } from '../profiles/ids';
import { reloadProfiles } from '../profiles/reload';
import { activeProfileId, useStore } from '../store';
import type { BindingFile } from '../types';
import { Origins } from './ActionOrigins';

function formatOf(path: string): string {
  const ext = path.toLowerCase().split('.').pop() || '';
  if (ext === 'xml' || ext === 'binds') return 'xml';
  if (ext === 'ini' || ext === 'txt') return 'ini';
  if (ext === 'yaml' || ext === 'yml') return 'yaml';
  return ext === 'json' ? 'json' : '';
}

const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

export function BindingsPage() {
  const s = useStore();
  const [profileId, setProfileId] = useState(s.editingProfileId || activeProfileId(s) || s.profiles[0]?.id || '');
  const [path, setPath] = useState('');
  const [format, setFormat] = useState('');
  const [parser, setParser] = useState<'built-in' | 'llm'>('built-in');
  const [preview, setPreview] = useState<Record<string, any> | null>(null);
  const [version, setVersion] = useState(0);
  const act = useAction();
  const profile = s.profiles.find((p) => p.id === profileId);
  const chosenFormat = format || formatOf(path);

  if (!s.profiles.length) {
    return <section><h1>Key bindings</h1><div class="card"><p class="muted">Create a profile first, on the Profiles page.</p></div></section>;
  }
  const browse = () => act.run(async () => {
    const chosen = await browseBindingFile();
    if (chosen) { setPath(chosen); setPreview(null); }
  });
  const doPreview = () => act.run(async () => {
    if (!profile) throw new Error('Choose a profile first.');
    if (!path.trim()) throw new Error('Choose the binding file first.');
    if (!chosenFormat && parser === 'built-in') throw new Error('Choose the file\'s format.');
    const r = parser === 'llm'
      ? await parseBindingFileWithAI(path.trim(), profile.gameId)
      : await parseBindingFile(path.trim(), chosenFormat, profile.gameId);
    setPreview(r);
  });
  const doImport = () => act.run(async () => {
    if (!profile || !preview || preview.error) return;
    const file: BindingFile = {
      id: newId(), fileName: baseName(path.trim()), filePath: path.trim(), format: preview.format || chosenFormat,
      parserType: preview.parserType || parser, inputType: 'keyboard',
      order: (profile.bindingFiles || []).length, enabled: true,
    };
    await updateProfile({ ...profile, bindingFiles: [...(profile.bindingFiles || []), file] }, ['bindingFiles']);
    await recordImportCompleted(profile.gameId);
    await reloadProfiles();
    setPreview(null);
    setPath('');
    setVersion((v) => v + 1);
  });
  const removeFile = (id: string) => act.run(async () => {
    if (!profile) return;
    await updateProfile({ ...profile, bindingFiles: (profile.bindingFiles || []).filter((f) => f.id !== id) }, ['bindingFiles']);
    await reloadProfiles();
    setVersion((v) => v + 1);
  });

  return (
    <section aria-labelledby="bindings-title">
      <h1 id="bindings-title">Key bindings</h1>
      <div class="card grid-form" id="binding-import">
        <label for="binding-profile">Profile</label>
        <select id="binding-profile" value={profileId} onChange={(e) => { setProfileId(e.currentTarget.value); setPreview(null); }}>
          {s.profiles.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
        </select>
        <label for="binding-path">Binding file</label>
        <span class="row">
          <input id="binding-path" class="grow" placeholder="The game's key binding file" value={path}
            onInput={(e) => { setPath(e.currentTarget.value); setPreview(null); }} />
          <button type="button" id="binding-browse" onClick={browse} disabled={act.busy}>Choose file…</button>
        </span>
        <label for="binding-parser">Read it with</label>
        <span class="row">
          <select id="binding-parser" value={parser} onChange={(e) => { setParser(e.currentTarget.value as 'built-in' | 'llm'); setPreview(null); }}>
            <option value="built-in">Ombrel's reader for the format</option>
            <option value="llm">The AI reader (needs an account)</option>
          </select>
          {parser === 'built-in' && (
            <select id="binding-format" aria-label="Format" value={format} onChange={(e) => { setFormat(e.currentTarget.value); setPreview(null); }}>
              <option value="">{chosenFormat ? `From the file name (${chosenFormat})` : 'From the file name'}</option>
              <option value="xml">XML</option>
              <option value="ini">INI</option>
              <option value="json">JSON</option>
              <option value="yaml">YAML</option>
            </select>
          )}
        </span>
        <span />
        <span class="row">
          <button type="button" id="binding-preview" onClick={doPreview} disabled={act.busy}>Preview</button>
          <button type="button" id="binding-import-button" onClick={doImport}
            disabled={act.busy || !preview || !!preview.error}>Add to profile</button>
        </span>
        <ErrorText id="binding-error" text={act.error} />
      </div>
      {preview && (
        <div class="card" id="binding-preview-result">
          <h2>Preview</h2>
          {preview.error ? <p class="error" role="alert">{preview.error}</p> : (
            <>
              <p><strong>{preview.actionCount}</strong> actions read ({preview.format}, {preview.parserType === 'llm' ? 'AI reader' : 'built-in reader'}).</p>
              {preview.categories && typeof preview.categories === 'object' && (
                <ul class="plain">
                  {Object.entries(preview.categories as Record<string, unknown>).map(([k, v]) => <li key={k}>{k}: {String(v)}</li>)}
                </ul>
              )}
            </>
          )}
          {(preview.warnings || []).map((w: string, i: number) => <p key={i} class="warning">{w}</p>)}
        </div>
      )}
      {profile && (profile.bindingFiles || []).length > 0 && (
        <div class="card">
          <h2>Binding files of “{profile.name}”</h2>
          <ul class="plain" id="binding-files">
            {(profile.bindingFiles || []).map((f) => (
              <li key={f.id}><span class="name">{f.fileName}</span><span class="muted">{f.filePath}</span>
                <button type="button" onClick={() => removeFile(f.id)}>Remove</button></li>
            ))}
          </ul>
        </div>
      )}
      {profile && <Origins profile={profile} version={version} />}
    </section>
  );
}
