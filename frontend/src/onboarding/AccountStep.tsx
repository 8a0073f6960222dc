// The account step of first-run set-up: sign in with e-mail, password and the code the e-mail
// brings, or go on as a guest. The choice is kept with the set-up's progress.
import { useEffect, useState } from 'preact/hooks';
import { authState, continueAsGuest, signInWithEmail, verifyEmailCode } from '../api';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { AuthResult, AuthState } from '../types';
import { recordActivationEvent } from './api';

export function AccountStep({ onChosen }: { onChosen: (choice: 'account' | 'guest') => void }) {
  const [auth, setAuth] = useState<AuthState | null>(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [needsCode, setNeedsCode] = useState(false);
  const act = useAction();
  useEffect(() => {
    authState().then(setAuth, () => {});
    recordActivationEvent('account_choice_viewed').catch(() => {});
  }, []);
  const check = (r: AuthResult) => {
    if (!r.success && !r.requiresVerification) throw new Error(r.error || 'That did not work.');
    return r;
  };
  const signedIn = auth?.status === 'authenticated';
  return (
    <div class="card" id="setup-account">
      <h2>Your account</h2>
      <p class="muted">Signed in, Ombrel understands what you say in your own words and keeps your commands.
        As a guest it knows the commands you set up yourself.</p>
      <p class="muted" id="setup-account-models">The speech recognisers download only for a signed-in account:
        as a guest, Ombrel uses the models already on this computer.</p>
      {signedIn ? (
        <p id="setup-account-state">Signed in as <strong>{auth?.email}</strong>{' '}
          <button type="button" id="setup-account-continue" onClick={() => {
            recordActivationEvent('existing_account_selected').catch(() => {});
            onChosen('account');
          }}>Continue</button></p>
      ) : (
        <form class="grid-form" id="setup-sign-in" onSubmit={(e) => {
          e.preventDefault();
          act.run(async () => {
            if (needsCode) {
              check(await verifyEmailCode(email.trim(), code.trim()));
            } else {
              const r = check(await signInWithEmail(email.trim(), password, true));
              setPassword('');
              if (r.requiresVerification) { setNeedsCode(true); return; }
            }
            const now = await authState();
            setAuth(now);
            if (now.status === 'authenticated') {
              recordActivationEvent('existing_account_selected').catch(() => {});
              onChosen('account');
            }
          });
        }}>
          <label for="setup-email">E-mail</label>
          <input id="setup-email" type="email" required value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
          {needsCode ? (
            <>
              <label for="setup-code">Code from the e-mail</label>
              <input id="setup-code" inputMode="numeric" autoComplete="one-time-code" required value={code}
                onInput={(e) => setCode(e.currentTarget.value)} />
            </>
          ) : (
            <>
              <label for="setup-password">Password</label>
              <input id="setup-password" type="password" required value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
            </>
          )}
          <span />
          <span class="row">
            <button type="submit" id="setup-sign-in-submit" disabled={act.busy}>{needsCode ? 'Confirm code' : 'Sign in'}</button>
            <button type="button" id="setup-guest" onClick={() => act.run(async () => {
              setAuth(await continueAsGuest());
              onChosen('guest');
            })}>Continue as guest</button>
          </span>
        </form>
      )}
      <ErrorText id="setup-account-error" text={act.error} />
    </div>
  );
}
