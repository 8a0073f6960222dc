// Says so when the file of the games' executables was damaged: every game then starts with
// none, and the damaged copy is kept beside it for whoever wants to recover it.
import { useEffect, useState } from 'preact/hooks';
import { on } from '../bridge';
import { getStoreStatus, type GameAssociationStoreStatus } from './associations_api';

export function AssociationStoreNotice() {
  const [status, setStatus] = useState<GameAssociationStoreStatus | null>(null);
  useEffect(() => {
    const reload = () => { getStoreStatus().then(setStatus, () => {}); };
    reload();
    // The copy is moved aside by the first change.
    return on('ombrel:game-associations-changed', reload);
  }, []);
  if (!status || !status.damaged) return null;
  return (
    <p class="warning" id="associations-damaged" role="status">
      The saved game executables could not be read ({status.problem}), so every game starts with none.{' '}
      {status.setAsidePath
        ? <>The damaged file was kept as <code>{status.setAsidePath}</code>.</>
        : <>The damaged file will be kept beside the new one at the first change.</>}
    </p>
  );
}
