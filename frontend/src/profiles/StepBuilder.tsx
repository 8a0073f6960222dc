// One step of a new sequence: a key chosen by pressing it, a pause, or words to say.
import { useState } from 'preact/hooks';
import { KeyCapture } from '../components/KeyCapture';
import type { SequenceStep } from '../types';

export function StepBuilder({ onAdd }: { onAdd: (s: SequenceStep) => void }) {
  const [type, setType] = useState('keypress');
  const [value, setValue] = useState('');
  const add = () => {
    if (!value.trim()) return;
    onAdd(type === 'keypress' ? { type, value, inputKind: 'literal' } : { type, value: value.trim() });
    setValue('');
  };
  return (
    <span class="row">
      <select id="sequence-step-type" aria-label="Step" value={type} onChange={(e) => { setType(e.currentTarget.value); setValue(''); }}>
        <option value="keypress">Press a key</option>
        <option value="delay">Wait (ms)</option>
        <option value="tts">Say</option>
      </select>
      {type === 'keypress'
        ? <KeyCapture id="sequence-step-key" label="Key of the step" value={value} onChange={setValue} />
        : <input id="sequence-step-value" aria-label={type === 'delay' ? 'Milliseconds' : 'Words'} type={type === 'delay' ? 'number' : 'text'}
            min={type === 'delay' ? 0 : undefined} value={value} onInput={(e) => setValue(e.currentTarget.value)} />}
      <button type="button" id="sequence-step-add" onClick={add}>Add step</button>
    </span>
  );
}
