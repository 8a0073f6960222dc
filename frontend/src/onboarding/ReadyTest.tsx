// The one-time test of the set-up profile: a typed phrase is resolved in the cloud against the
// profile, acting on nothing, and what it would have done is shown. Signed-in set-ups only.
import { useState } from 'preact/hooks';
import { ErrorText } from '../components/ErrorText';
import { withoutTransport } from '../errors';
import { useAction } from '../components/useAction';
import { recordActivationEvent, runReadyProfileTest, type ReadyTestResult } from './api';

export function ReadyTest({ used }: { used: boolean }) {
  const [phrase, setPhrase] = useState('');
  const [result, setResult] = useState<ReadyTestResult | null>(null);
  const act = useAction();
  // A test refused before it ran may be tried again; one that ran is the only one.
  const spent = !!result?.readyTestAttempted;
  if (used && !result) return null;
  return (
    <form class="card" id="setup-ready-test" onSubmit={(e) => {
      e.preventDefault();
      act.run(async () => {
        const r = await runReadyProfileTest(phrase.trim());
        setResult(r);
        if (r.readyTestAttempted) recordActivationEvent('ready_profile_test_completed', '', r.matched ? 'success' : 'failure').catch(() => {});
      });
    }}>
      <h2>Try it in your own words</h2>
      <p class="muted">Type what you would say. Ombrel shows what it would do, once, without pressing anything.</p>
      <span class="row">
        <input id="setup-ready-phrase" aria-label="What you would say" value={phrase} disabled={spent}
          onInput={(e) => setPhrase(e.currentTarget.value)} />
        <button type="submit" id="setup-ready-try" disabled={act.busy || spent || !phrase.trim()}>Try</button>
      </span>
      {result && (
        <p id="setup-ready-result" data-matched={result.matched ? 'true' : 'false'}>
          {result.matched ? `It would run ${result.action}${result.ttsText ? ` and say “${result.ttsText}”` : ''}.` : withoutTransport(result.error || '') || 'No match.'}
        </p>
      )}
      <ErrorText id="setup-ready-error" text={act.error} />
    </form>
  );
}
