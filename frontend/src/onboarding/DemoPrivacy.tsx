// The demo's review records: whether the maker may review what the demo heard and answered,
// the records kept for review (each can be read back and deleted), and the objection, which
// asks the server to delete them and says whether it has confirmed that.
import { useEffect, useState } from 'preact/hooks';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { deleteDemoDataRecord, demoDataPreference, demoDataRecords, setDemoDataObjection, type DemoPreference, type DemoRecord } from './api';

// version: raised by each demo answer; the record it left is stored by a background worker, so
// the list is read again a moment later too.
export function DemoPrivacy({ version }: { version: number }) {
  const [pref, setPref] = useState<DemoPreference | null>(null);
  const [records, setRecords] = useState<DemoRecord[] | null>(null);
  const act = useAction();
  const refresh = () => demoDataPreference().then(setPref, () => {});
  useEffect(() => {
    refresh();
    const later = setTimeout(refresh, 1000);
    return () => clearTimeout(later);
  }, [version]);

  async function object(objected: boolean) {
    await act.run(async () => {
      try {
        setPref(await setDemoDataObjection(objected));
      } finally {
        await refresh();
      }
    });
    setRecords(null);
  }

  if (!pref) return null;
  let status = pref.objected ? 'You object to the review of your demo commands.' : 'Your demo commands may be reviewed for 30 days to improve the demo.';
  if (pref.objected && pref.cleanupPending > 0) status += ` Deleting ${pref.cleanupPending} record(s) on the server is not confirmed yet.`;
  else if (pref.objected) status += ' The server confirmed the deletion of your review records.';
  return (
    <div id="demo-privacy">
      <p id="demo-privacy-status" role="status">{status}</p>
      <button type="button" id="demo-object" disabled={act.busy} onClick={() => object(!pref.objected || pref.cleanupPending > 0)}>
        {pref.objected && pref.cleanupPending > 0 ? 'Retry deletion' : pref.objected ? 'Allow review' : 'Object to review'}
      </button>
      {pref.recordCount > 0 && (
        <button type="button" id="demo-records-show" disabled={act.busy}
          onClick={() => act.run(async () => setRecords(await demoDataRecords()))}>Show review records ({pref.recordCount})</button>
      )}
      {records && (
        <ul id="demo-records">
          {records.map((r) => (
            <li key={r.id}>
              <span>{r.label}: {r.availability === 'available' ? `“${r.phrase}” (${r.outcome})` : 'not available yet'}</span>
              <button type="button" onClick={() => act.run(async () => {
                await deleteDemoDataRecord(r.id);
                setRecords(await demoDataRecords());
                await refresh();
              })}>Delete</button>
            </li>
          ))}
        </ul>
      )}
      <ErrorText id="demo-privacy-error" text={act.error} />
    </div>
  );
}
