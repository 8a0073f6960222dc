// The onboarding demo: one natural-language command tried against the chosen game before any
// profile exists. Its preview shows what the command would do (nothing runs in the game), the
// answer is spoken when an on-device voice is installed, and the playback is reported either way.
import { useEffect, useState } from 'preact/hooks';
import { getSettings } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { createDemoSession, reportDemoPlayback, resolveDemo, speakDemoAnswer, type DemoResult, type DemoSession } from './api';
import { DemoPrivacy } from './DemoPrivacy';

const outcomeText: Record<string, string> = {
  matched: 'Ombrel would do this in the game:',
  lookup: 'Ombrel would answer:',
  communication: 'Ombrel would reply:',
  noop: 'Ombrel would do nothing for that.',
  exhausted: 'That was the last try of the demo.',
};

export function DemoStep({ gameId, onDone }: { gameId: string; onDone: (tried: boolean) => void }) {
  const [session, setSession] = useState<DemoSession | null>(null);
  const [phrase, setPhrase] = useState('');
  const [result, setResult] = useState<DemoResult | null>(null);
  const [answers, setAnswers] = useState(0);
  const act = useAction();
  useEffect(() => { act.run(async () => setSession(await createDemoSession(gameId))); }, [gameId]);

  async function speak(r: DemoResult) {
    if (!r.playbackToken) return;
    const text = r.result?.lookup?.answer || r.result?.text || '';
    let outcome: 'completed' | 'failed' = 'failed';
    try {
      const settings = await getSettings();
      if (text) { await speakDemoAnswer(text, settings.voice?.voiceId || ''); outcome = 'completed'; }
    } catch { /* no on-device voice: the preview is shown, the playback reported as failed */ }
    await reportDemoPlayback(r.playbackToken, outcome).catch(() => {});
  }

  async function tryIt(e: Event) {
    e.preventDefault();
    const r = await act.run(() => resolveDemo(gameId, phrase));
    if (!r) return;
    setResult(r);
    setAnswers((n) => n + 1);
    setSession(r.session);
    speak(r);
  }

  if (session && !session.enabled) {
    return (
      <div class="card" id="demo">
        <p id="demo-unavailable">{session.message || 'The demo is not available.'}</p>
        <button type="button" id="demo-continue" onClick={() => onDone(false)}>Continue setup</button>
      </div>
    );
  }
  const left = session?.attemptsRemaining ?? 0;
  return (
    <div class="card" id="demo">
      <h2>Try a command</h2>
      <p class="muted">Say or type what you would ask for in the game. Nothing is sent to the game.</p>
      <form onSubmit={tryIt}>
        <label for="demo-phrase">Command</label>
        <input id="demo-phrase" maxLength={180} value={phrase} disabled={!session || left < 1}
          onInput={(e) => setPhrase((e.target as HTMLInputElement).value)} />
        <button type="submit" id="demo-try" disabled={act.busy || !session || left < 1 || !phrase.trim()}>Try it</button>
      </form>
      <p id="demo-attempts" class="muted">{session ? `${left} ${left === 1 ? 'try' : 'tries'} left` : 'Starting the demo…'}</p>
      <ErrorText id="demo-error" text={act.error} />
      {result && (
        <div id="demo-result" data-outcome={result.outcome}>
          <p>{result.message || outcomeText[result.outcome] || result.outcome}</p>
          {result.result?.text && <p id="demo-result-text">{result.result.text}</p>}
          {result.result?.lookup && <p>{result.result.lookup.answer}</p>}
          {!!result.result?.steps.length && (
            <ol id="demo-steps">
              {result.result.steps.map((s, i) => <li key={i}>{s.displayName || s.text || s.tts || s.type}</li>)}
            </ol>
          )}
        </div>
      )}
      {session?.qualityReviewPolicy.advertised && <DemoPrivacy version={answers} />}
      <button type="button" id="demo-continue" onClick={() => onDone(!!result)}>Continue setup</button>
    </div>
  );
}
