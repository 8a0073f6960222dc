// The settings page's update section: the running version, "Check for updates", the download's
// progress while the installer is fetched and checked, and the outcome of the last update. The
// tray's update-check requests land here: the window opens on this page and the section runs
// one check for them.
import { useEffect, useRef, useState } from 'preact/hooks';
import { appVersion } from '../api';
import { call, on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';

export interface UpdateInfo {
  version: string;
  changelog: string;
  downloadURL: string;
  checksum: string;
  size: number;
  minVersion?: string;
}
export interface UpdateCheckResult {
  status: 'available' | 'none' | 'recovery_required';
  info?: UpdateInfo;
  minimumVersion?: string;
}
export interface CompletionMarker {
  version?: string;
  completedAt: string;
  status?: 'success' | 'failed';
  errorCode?: string;
  outcome?: string;
  detail?: string;  // what the installer said of a failed install
}
interface Progress { percent: number; stage: string }

const checkResult = () => call<UpdateCheckResult>('UpdateService', 'CheckForUpdateResult');
const downloadAndApply = (version: string) => call<null>('UpdateService', 'DownloadAndApply', version);
const pendingChecks = () => call<number>('UpdateService', 'ConsumePendingUpdateChecks');

// The program reads the last update's outcome as it starts and hands it over once; every reader
// of this page shares that answer.
let lastOutcome: Promise<CompletionMarker | null> | null = null;
export function lastUpdateOutcome(): Promise<CompletionMarker | null> {
  if (!lastOutcome) lastOutcome = call<CompletionMarker | null>('UpdateService', 'ConsumeCompletedUpdate');
  return lastOutcome;
}

const stageText: Record<string, string> = {
  start: 'Starting the download…',
  downloading: 'Downloading the update…',
  verifying: 'Checking the installer…',
  preparing: 'Preparing the installer…',
  launching_installer: 'Starting the installer; Ombrel closes now.',
};

function when(text: string): string {
  const t = Date.parse(text);
  return Number.isNaN(t) ? text : new Date(t).toLocaleString();
}

// What a failed update's record means, in plain words. Its code names the step that did not
// finish: an update that was interrupted is recorded as its installation, which is no failure of
// the installer, so no text here says who failed.
const failureText: Record<string, string> = {
  'installer_failed/restored': 'did not complete; the previous version was put back',
  'update_interrupted/restored': 'was interrupted before the new version was installed; the previous version was put back',
  'restart_failed/restored': 'was undone: the new version did not start properly, and the previous version was put back',
  'restart_failed/restart_failed': 'was undone, but the previous version did not start again',
  'shutdown_failed/': 'did not start: Ombrel could not be closed for it, and nothing was changed',
  'shutdown_failed/restored': 'did not complete; the previous version was put back',
  'recovery_failed/recovery_failed': 'did not complete, and the previous version could not be put back; the Ombrel Updater can finish it',
  'finalisation_failed/finalisation_pending': 'installed the new version, but did not finish; the Ombrel Updater can finish it',
  'verification_failed/': 'did not start: its installer could not be verified, and nothing was changed',
};

function Outcome({ marker }: { marker: CompletionMarker }) {
  const version = marker.version ? ` to version ${marker.version}` : '';
  if (marker.status === 'failed') {
    const said = failureText[`${marker.errorCode ?? ''}/${marker.outcome ?? ''}`] ?? 'did not complete';
    return (
      <div class="warning" id="update-outcome" data-status="failed" role="status">
        <p>The last update{version} on {when(marker.completedAt)} {said}.</p>
        {marker.detail && <p id="update-outcome-detail">{marker.detail}</p>}
      </div>
    );
  }
  return (
    <p class="ok" id="update-outcome" data-status="success" role="status">
      Updated{version} on {when(marker.completedAt)}.
    </p>
  );
}

export function Updates() {
  const [version, setVersion] = useState('');
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [outcome, setOutcome] = useState<CompletionMarker | null>(null);
  const [outcomeError, setOutcomeError] = useState('');
  const act = useAction();
  // Progress counts only while an install runs: an event arriving after a failure must not
  // leave the page busy with its buttons disabled.
  const installing = useRef(false);

  const check = () => act.run(async () => {
    setResult(null);
    try {
      setResult(await checkResult());
    } catch (err) {
      const text = String((err as Error)?.message || err);
      if (/fetch manifest|connection refused|timed out|no such host|network is unreachable/i.test(text)) {
        throw new Error(`Could not reach the update server: ${text}`);
      }
      throw err;
    }
  });
  const install = (v: string) => act.run(async () => {
    installing.current = true;
    setProgress({ percent: 0, stage: 'start' });
    try {
      await downloadAndApply(v);
    } catch (err) {
      installing.current = false;
      setProgress(null);
      throw err;
    }
  });

  useEffect(() => {
    appVersion().then(setVersion, () => {});
    lastUpdateOutcome().then(setOutcome, (err) => setOutcomeError(String(err?.message || err)));
    const collect = () => pendingChecks().then((n) => { if (n > 0) check(); }, () => {});
    collect();
    const offCheck = on('ombrel:check-for-updates', collect);
    const offProgress = on('ombrel:update-progress', (p) => { if (installing.current) setProgress(p as Progress); });
    return () => { offCheck(); offProgress(); };
  }, []);

  const busy = act.busy || !!progress;
  return (
    <section class="card" id="updates" aria-labelledby="updates-title">
      <h2 id="updates-title">Updates</h2>
      <p>Ombrel version <span id="update-current-version">{version || '…'}</span></p>
      {outcome && <Outcome marker={outcome} />}
      <ErrorText id="update-outcome-error" text={outcomeError && `The last update's outcome could not be read: ${outcomeError}`} />
      <button type="button" id="update-check" disabled={busy} onClick={check}>Check for updates</button>
      {result && result.status === 'none' && <p id="update-status" data-status="none" role="status">Ombrel is up to date.</p>}
      {result && result.status === 'recovery_required' && (
        <p class="warning" id="update-status" data-status="recovery_required" role="status">
          This version is too old to update in place. Install Ombrel {result.minimumVersion} or later from the website.
        </p>
      )}
      {result && result.status === 'available' && result.info && (
        <div id="update-status" data-status="available" role="status">
          <p>Version <strong id="update-available-version">{result.info.version}</strong> is available.</p>
          {result.info.changelog && <p id="update-changelog">{result.info.changelog}</p>}
          <button type="button" id="update-install" disabled={busy} onClick={() => install(result.info!.version)}>
            Download and install
          </button>
        </div>
      )}
      {progress && (
        <div id="update-progress" data-stage={progress.stage}>
          <progress max={100} value={progress.percent} aria-label="Update progress" />
          <span>{stageText[progress.stage] || progress.stage}</span>
        </div>
      )}
      <ErrorText id="update-error" text={act.error} />
    </section>
  );
}
