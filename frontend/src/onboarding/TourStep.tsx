// The short tour offered once set-up is complete: the pages a player comes back to, one at a
// time; finishing or skipping it is remembered for this tour's version.
import { useEffect, useState } from 'preact/hooks';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { set } from '../store';
import { completeTour, recordActivationEvent, skipTour } from './api';

const kTourVersion = 1;
const stops = [
  ['Home', 'What Ombrel heard last, the engine\'s state and what it did.'],
  ['Profiles', 'Your games\' profiles: commands, sequences and how you start talking.'],
  ['Key bindings', 'Import your game\'s binding file so Ombrel knows its keys.'],
  ['Action log', 'Every command Ombrel ran, with today\'s figures.'],
];

export function TourStep({ onEnded }: { onEnded: () => void }) {
  const [i, setI] = useState(0);
  const act = useAction();
  useEffect(() => { recordActivationEvent('tour_started').catch(() => {}); }, []);
  const end = (finished: boolean) => act.run(async () => {
    await (finished ? completeTour(kTourVersion) : skipTour(kTourVersion));
    recordActivationEvent(finished ? 'tour_completed' : 'tour_skipped').catch(() => {});
    onEnded();
    set({ page: 'home' });
  });
  const last = i === stops.length - 1;
  return (
    <div class="card" id="setup-tour" data-stop={i}>
      <h2>{stops[i][0]}</h2>
      <p>{stops[i][1]}</p>
      <span class="row">
        <button type="button" id="setup-tour-skip" onClick={() => end(false)}>Skip tour</button>
        <button type="button" id="setup-tour-next" onClick={() => (last ? end(true) : setI(i + 1))}>{last ? 'Finish tour' : 'Next'}</button>
      </span>
      <ErrorText id="setup-tour-error" text={act.error} />
    </div>
  );
}
