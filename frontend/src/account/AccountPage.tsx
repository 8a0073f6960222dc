// Account: who is signed in, signing in through the browser or with e-mail, password and
// the code the e-mail brings, and signing out.
import { useEffect, useState } from 'preact/hooks';
import { authState, cancelBrowserSignIn, continueAsGuest, resendEmailCode, signInWithEmail, signOut, startBrowserSignIn, verifyEmailCode } from '../api';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import type { AuthResult, AuthState } from '../types';

const providers = [['google', 'Google'], ['microsoft', 'Microsoft'], ['discord', 'Discord'], ['steam', 'Steam']];
const statusText: Record<string, string> = {
  authenticated: 'Signed in', unauthenticated: 'Signed out', guest: 'Using Ombrel as a guest', loading: 'Checking…',
};

export function AccountPage() {
  const [auth, setAuth] = useState<AuthState | null>(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [code, setCode] = useState('');
  const [needsCode, setNeedsCode] = useState(false);
  const [waiting, setWaiting] = useState('');
  const [message, setMessage] = useState('');
  const act = useAction();
  const refresh = () => authState().then(setAuth, () => {});
  useEffect(() => {
    refresh();
    // The account changes elsewhere too (another window, the browser's sign-in, a session that ends).
    const offs = ['ombrel:auth-state', 'ombrel:oauth-success', 'ombrel:oauth-cancelled'].map((n) =>
      on(n, () => { setWaiting(''); refresh(); }));
    offs.push(on('ombrel:oauth-error', (p: { message?: string }) => {
      setWaiting('');
      if (typeof p?.message === 'string') act.setError(p.message);
      refresh();
    }));
    return () => offs.forEach((f) => f());
  }, []);
  // A result's own words when it did not succeed.
  const check = (r: AuthResult) => {
    if (!r.success && !r.requiresVerification) throw new Error(r.error || 'That did not work.');
    setMessage(r.warning || '');
    return r;
  };
  const signedIn = auth?.status === 'authenticated';
  return (
    <section aria-labelledby="account-title">
      <h1 id="account-title">Account</h1>
      <div class="card">
        <p id="account-state"><strong>{statusText[auth?.status || ''] || auth?.status || ''}</strong>
          {signedIn && <> as {auth?.name ? `${auth.name} ` : ''}<span class="muted">{auth?.email}</span></>}</p>
        {signedIn && <button type="button" id="sign-out" onClick={() => act.run(async () => { check(await signOut()); await refresh(); })}>Sign out</button>}
        {message && <p class="ok" role="status">{message}</p>}
      </div>
      {!signedIn && (
        <>
          <div class="card">
            <h2>Sign in with your browser</h2>
            <div class="row">
              {providers.map(([id, name]) => (
                <button type="button" key={id} onClick={() => act.run(async () => { await startBrowserSignIn(id); setWaiting(name); })}>{name}</button>
              ))}
            </div>
            {waiting && (
              <p class="muted" role="status">Finish signing in with {waiting} in your browser.{' '}
                <button type="button" onClick={() => act.run(async () => { await cancelBrowserSignIn(); setWaiting(''); })}>Cancel</button></p>
            )}
          </div>
          <form class="card grid-form" id="email-sign-in" onSubmit={(e) => {
            e.preventDefault();
            act.run(async () => {
              if (needsCode) {
                check(await verifyEmailCode(email.trim(), code.trim()));
                setNeedsCode(false);
              } else {
                const r = check(await signInWithEmail(email.trim(), password, remember));
                if (r.requiresVerification) { setNeedsCode(true); setMessage('We sent a code to your e-mail. Type it below.'); }
              }
              setPassword('');
              await refresh();
            });
          }}>
            <h2>Sign in with e-mail</h2>
            <label for="account-email">E-mail</label>
            <input id="account-email" type="email" required value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
            {needsCode ? (
              <>
                <label for="account-code">Code from the e-mail</label>
                <span class="row"><input id="account-code" inputMode="numeric" autoComplete="one-time-code" required value={code}
                  onInput={(e) => setCode(e.currentTarget.value)} />
                <button type="button" onClick={() => act.run(async () => { check(await resendEmailCode(email.trim())); setMessage('A new code is on its way.'); })}>Send a new code</button></span>
              </>
            ) : (
              <>
                <label for="account-password">Password</label>
                <input id="account-password" type="password" required value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
                <label for="account-remember">Stay signed in</label>
                <input id="account-remember" type="checkbox" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
              </>
            )}
            <span />
            <span class="row">
              <button type="submit" disabled={act.busy}>{needsCode ? 'Confirm code' : 'Sign in'}</button>
              {auth?.status !== 'guest' && <button type="button" onClick={() => act.run(async () => { setAuth(await continueAsGuest()); })}>Continue as guest</button>}
            </span>
          </form>
        </>
      )}
      <ErrorText id="account-error" text={act.error} />
    </section>
  );
}
