// The exit interview: opened by "ombrel:exit-interview-open" while the application holds its
// exit; sending or skipping lets it quit.
import { useState } from 'preact/hooks';
import { skipSessionFeedback, submitSessionFeedback } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { set, useStore } from '../store';

const kMaxText = 2000;

export function FeedbackForm() {
  const s = useStore();
  const [rating, setRating] = useState(0);
  const [text, setText] = useState('');
  const act = useAction();
  if (!s.feedbackOpen) return null;
  const close = () => set({ feedbackOpen: false });
  return (
    <div class="overlay">
      <form id="session-feedback" class="card dialog" aria-labelledby="feedback-title"
        onSubmit={(e) => {
          e.preventDefault();
          act.run(async () => { await submitSessionFeedback(rating, text); close(); });
        }}>
        <h2 id="feedback-title">How did this session go?</h2>
        <div class="row" role="radiogroup" aria-label="Rating">
          {[1, 2, 3, 4, 5].map((n) => (
            <label key={n}>
              <input type="radio" name="rating" value={n} checked={rating === n} onChange={() => setRating(n)} /> {n}
            </label>
          ))}
        </div>
        <label>
          Anything to add? (optional)
          <textarea id="feedback-text" maxLength={kMaxText} rows={5} value={text}
            onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
        </label>
        <ErrorText id="feedback-error" text={act.error} />
        <div class="row">
          <button type="submit" id="feedback-submit" disabled={act.busy || rating < 1}>Send and quit</button>
          <button type="button" id="feedback-skip" disabled={act.busy}
            onClick={() => act.run(async () => { await skipSessionFeedback(); close(); })}>Skip</button>
        </div>
      </form>
    </div>
  );
}
