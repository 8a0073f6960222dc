// The readiness report as Home and set-up show it: each check with what is wrong, a Fix that
// opens the page where it is put right, push-to-talk in place of a wake word whose model is
// missing and, while models are missing for a guest, the way to sign in, since downloads need
// an account.
import { set, type Page } from '../store';
import type { SetupCheck } from '../types';
import { PushToTalkInstead } from './PushToTalkInstead';
import { useSignedIn } from './useSignedIn';

// Where each recovery target is put right: the models are on the Models page. A target with no
// page (a model placed by hand) has no Fix: its detail says what to do.
const fixPage: Record<string, Page> = {
  'voice-assets': 'models', settings: 'settings', profiles: 'profiles', bindings: 'bindings', account: 'account',
};

export function fixFor(target: string | undefined): Page | null {
  return (target && fixPage[target.toLowerCase()]) || null;
}

// The wake-word model, placed by hand or done without.
const kWakeWordModel = 'wake-word-model';

// profileId: the profile that is to listen; onChanged: called once the listening mode changed.
export function ReadinessChecks({ id, checks, profileId = '', onChanged }: {
  id: string; checks: SetupCheck[]; profileId?: string; onChanged?: () => void;
}) {
  const signedIn = useSignedIn();
  const modelsMissing = checks.some((c) => !c.passed && fixFor(c.recoveryTarget) === 'models');
  return (
    <>
      <ul id={id} class="checks">
        {checks.map((c) => {
          const page = c.passed ? null : fixFor(c.recoveryTarget);
          return (
            <li key={c.name} data-passed={String(c.passed)}>
              <span class="check-mark" aria-hidden="true">{c.passed ? '✓' : '!'}</span>
              <span class="check-name">{c.name}</span>
              <span class="muted">{c.detail}</span>
              {page && (
                <button type="button" data-fix={page} onClick={() => set({ page })}>Fix</button>
              )}
              {!c.passed && c.recoveryTarget === kWakeWordModel && (
                <PushToTalkInstead profileId={profileId} onSwitched={onChanged} />
              )}
            </li>
          );
        })}
      </ul>
      {modelsMissing && signedIn === false && (
        <p class="warning" data-needs="sign-in">Models download only for a signed-in account.{' '}
          <button type="button" data-fix="account" onClick={() => set({ page: 'account' })}>Sign in</button></p>
      )}
    </>
  );
}
