// A profile's manual commands as a table: add, edit, delete and enable. A command presses a
// key chosen by pressing it, or runs one of the game's bound actions.
import { useEffect, useState } from 'preact/hooks';
import { effectiveActions, suggestStarters, updateProfile } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import type { EffectiveAction, ManualCommand, Profile } from '../types';
import { CommandFields, type Draft } from './CommandFields';
import { newId } from './ids';
import { reloadProfiles } from './reload';

const empty: Draft = { phrase: '', key: '', gameAction: '', reply: '' };

function draftOf(c: ManualCommand): Draft {
  const literal = c.actionType !== 'keyboard' || c.inputKind === 'literal';
  return { phrase: c.phrase, key: literal ? c.action : '', gameAction: literal ? '' : c.action, reply: c.ttsResponse || '' };
}

// What the engine reads of a command: a literal key, or the name of a bound action.
function commandOf(d: Draft, base: Partial<ManualCommand>): ManualCommand {
  const c: ManualCommand = {
    id: base.id || newId(), phrase: d.phrase.trim(), action: d.gameAction || d.key,
    actionType: base.actionType && base.actionType !== 'keyboard' && !d.gameAction ? base.actionType : 'keyboard',
    enabled: base.enabled ?? true,
  };
  if (!d.gameAction) c.inputKind = 'literal';
  if (d.reply.trim()) c.ttsResponse = d.reply.trim();
  if (base.aliases?.length) c.aliases = base.aliases;
  return c;
}

function validate(d: Draft): string {
  if (!d.phrase.trim()) return 'Type the phrase you will say.';
  if (!d.key && !d.gameAction) return 'Choose the key to press (click "Choose key", then press it) or a game action.';
  return '';
}

export function CommandTable({ profile }: { profile: Profile }) {
  const act = useAction();
  const [adding, setAdding] = useState<Draft>(empty);
  const [editing, setEditing] = useState<{ i: number; d: Draft } | null>(null);
  const [actions, setActions] = useState<EffectiveAction[]>([]);
  const [starters, setStarters] = useState('');
  const commands = profile.manualCommands || [];
  const take = useLatest(setActions);
  useEffect(() => {
    take(async () => (await effectiveActions(profile.id)) || [], profile.id).catch(() => setActions([]));
  }, [profile.id, (profile.bindingFiles || []).length]);

  const save = (next: ManualCommand[]) => act.run(async () => {
    // Through the App, so that a running profile's engine takes the change up.
    await updateProfile({ ...profile, manualCommands: next }, ['manualCommands']);
    await reloadProfiles();
    return true;
  });
  const add = async () => {
    const problem = validate(adding);
    if (problem) return act.setError(problem);
    if (await save([...commands, commandOf(adding, {})])) setAdding(empty);
  };
  const saveEdit = async () => {
    if (!editing) return;
    const problem = validate(editing.d);
    if (problem) return act.setError(problem);
    const next = commands.map((c, j) => (j === editing.i ? commandOf(editing.d, c) : c));
    if (await save(next)) setEditing(null);
  };

  return (
    <div class="card">
      <h2>Voice commands</h2>
      <table id="command-table" class="commands">
        <thead><tr><th scope="col">On</th><th scope="col">Phrase</th><th scope="col">Does</th><th scope="col">Reply</th><th scope="col"><span class="sr-only">Actions</span></th></tr></thead>
        <tbody>
          {commands.map((c, i) => editing?.i === i ? (
            <tr key={c.id} class="editing">
              <td />
              <CommandFields d={editing.d} setD={(d) => setEditing({ i, d })} actions={actions} idPrefix="command-edit" />
              <td><button type="button" onClick={saveEdit} disabled={act.busy}>Save</button>
                <button type="button" onClick={() => setEditing(null)}>Cancel</button></td>
            </tr>
          ) : (
            <tr key={c.id} data-command-id={c.id} class={c.enabled ? '' : 'disabled'}>
              <td><input type="checkbox" aria-label={`Enable "${c.phrase}"`} checked={c.enabled}
                onChange={(e) => save(commands.map((x, j) => (j === i ? { ...x, enabled: e.currentTarget.checked } : x)))} /></td>
              <td class="phrase">{c.phrase}</td>
              <td class="action"><kbd>{c.action}</kbd></td>
              <td class="muted">{c.ttsResponse || ''}</td>
              <td><button type="button" onClick={() => setEditing({ i, d: draftOf(c) })}>Edit</button>
                <button type="button" onClick={() => save(commands.filter((_, j) => j !== i))}>Delete</button></td>
            </tr>
          ))}
          <tr class="new">
            <td />
            <CommandFields d={adding} setD={setAdding} actions={actions} idPrefix="command" />
            <td><button type="button" id="command-add" onClick={add} disabled={act.busy}>Add command</button></td>
          </tr>
        </tbody>
      </table>
      <ErrorText id="commands-error" text={act.error} />
      <div class="row">
        <button type="button" id="suggest-phrases" disabled={act.busy} onClick={() => act.run(async () => {
          setStarters('Asking for starter phrases…');
          try {
            // The gateway suggests phrases for the profile's bound actions; they land in its learned phrases.
            const r = await suggestStarters(profile.id);
            setStarters(r.reused ? `Starter phrases already stored (${r.accepted}).` : `${r.accepted} starter phrases added.`);
          } catch (err) { setStarters(''); throw err; }
        })}>Suggest phrases for the game's actions</button>
        <span id="starter-status" class="muted" role="status">{starters}</span>
      </div>
    </div>
  );
}
