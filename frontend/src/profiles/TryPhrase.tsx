// "Try a phrase": what a typed phrase would do with this profile, resolved locally without
// acting, speaking or asking the gateway.
import { useState } from 'preact/hooks';
import { dryRunCommand, type DryRunResult } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { Profile } from '../types';

export function TryPhrase({ profile }: { profile: Profile }) {
  const act = useAction();
  const [phrase, setPhrase] = useState('');
  const [result, setResult] = useState<DryRunResult | null>(null);
  return (
    <div class="card" id="try-phrase">
      <h2>Try a phrase</h2>
      <form class="row" onSubmit={async (e) => {
        e.preventDefault();
        setResult((await act.run(() => dryRunCommand(phrase, profile.id))) ?? null);
      }}>
        <input aria-label="Phrase to try" placeholder="Type what you would say" required value={phrase}
          onInput={(e) => setPhrase(e.currentTarget.value)} />
        <button type="submit" disabled={act.busy}>Try</button>
      </form>
      {result && (
        <dl id="try-phrase-result" class="plain">
          <dt>Match</dt><dd>{result.matched ? result.action : 'No match'}</dd>
          {result.matched && <><dt>Kind</dt><dd>{result.actionType}</dd></>}
          {result.matched && <><dt>Found by</dt><dd>{result.source}</dd></>}
          {result.matched && <><dt>Confidence</dt><dd>{Math.round(result.confidence * 100)}%</dd></>}
          {result.ttsText && <><dt>Would say</dt><dd>{result.ttsText}</dd></>}
          {result.manualMatchAmbiguous && <><dt>Note</dt><dd>Several commands share this phrase.</dd></>}
        </dl>
      )}
      <ErrorText id="try-phrase-error" text={result?.error || act.error} />
    </div>
  );
}
