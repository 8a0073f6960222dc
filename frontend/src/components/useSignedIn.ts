// Whether someone is signed in, followed as the account changes; null until known.
import { useEffect, useState } from 'preact/hooks';
import { authState } from '../api';
import { on } from '../bridge';

export function useSignedIn(): boolean | null {
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  useEffect(() => {
    const load = () => authState().then((a) => setSignedIn(a?.status === 'authenticated'), () => {});
    load();
    return on('ombrel:auth-state', load);
  }, []);
  return signedIn;
}
