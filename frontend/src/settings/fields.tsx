// Settings fields bound to a path in the settings record ("engine.language"), with the note
// the page shows when the settings service stored something else than was typed.
import type { Settings } from '../types';

export function getPath(s: Settings | null, path: string): any {
  return path.split('.').reduce((o: any, k) => (o == null ? undefined : o[k]), s);
}

export function setPath(s: Settings, path: string, value: unknown): Settings {
  const keys = path.split('.');
  const out: Settings = { ...s };
  let o: any = out;
  for (const k of keys.slice(0, -1)) { o[k] = { ...(o[k] || {}) }; o = o[k]; }
  o[keys[keys.length - 1]] = value;
  return out;
}

export interface FieldProps {
  path: string;
  label: string;
  draft: Settings;
  change: (path: string, value: unknown) => void;
  notes: Record<string, string>;
}

export function Note({ path, notes }: { path: string; notes: Record<string, string> }) {
  return notes[path] ? <span class="note" role="status">{notes[path]}</span> : null;
}

export function TextField(p: FieldProps & { placeholder?: string }) {
  const id = `setting-${p.path.replace(/\./g, '-')}`;
  return (
    <>
      <label for={id}>{p.label}</label>
      <span class="row"><input id={id} class="grow" placeholder={p.placeholder} value={getPath(p.draft, p.path) ?? ''}
        onInput={(e) => p.change(p.path, e.currentTarget.value)} /><Note path={p.path} notes={p.notes} /></span>
    </>
  );
}

export function NumberField(p: FieldProps & { min?: number; max?: number }) {
  const id = `setting-${p.path.replace(/\./g, '-')}`;
  return (
    <>
      <label for={id}>{p.label}</label>
      <span class="row"><input id={id} type="number" min={p.min} max={p.max} value={getPath(p.draft, p.path) ?? 0}
        onInput={(e) => p.change(p.path, Number(e.currentTarget.value))} /><Note path={p.path} notes={p.notes} /></span>
    </>
  );
}

export function CheckField(p: FieldProps) {
  const id = `setting-${p.path.replace(/\./g, '-')}`;
  return (
    <>
      <label for={id}>{p.label}</label>
      <span class="row"><input id={id} type="checkbox" checked={!!getPath(p.draft, p.path)}
        onChange={(e) => p.change(p.path, e.currentTarget.checked)} /><Note path={p.path} notes={p.notes} /></span>
    </>
  );
}

export function SelectField(p: FieldProps & { options: { value: string; label: string }[] }) {
  const id = `setting-${p.path.replace(/\./g, '-')}`;
  const value = String(getPath(p.draft, p.path) ?? '');
  const options = p.options.some((o) => o.value === value) ? p.options : [{ value, label: value || '(none)' }, ...p.options];
  return (
    <>
      <label for={id}>{p.label}</label>
      <span class="row"><select id={id} value={value} onChange={(e) => p.change(p.path, e.currentTarget.value)}>
        {options.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
      </select><Note path={p.path} notes={p.notes} /></span>
    </>
  );
}
