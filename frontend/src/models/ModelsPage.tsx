// The downloadable recognisers and voices: what is installed, what is downloading (with its
// progress), and the install, pause, resume, retry and remove operations.
import { useEffect, useState } from 'preact/hooks';
import { on } from '../bridge';
import { ErrorText } from '../components/ErrorText';
import { useAction } from '../components/useAction';
import { useLatest } from '../components/useLatest';
import { useSignedIn } from '../components/useSignedIn';
import { voices as listVoices } from '../api';
import { processorName } from '../settings/processorNames';
import { set } from '../store';
import type { Voice } from '../types';
import { AssetRow, type AssetRowData } from './AssetRow';
import { ImportedVoices } from './ImportedVoices';
import {
  assetDownloadState, cleanUnusedAssets, installAsset, pauseAssetDownloads, refreshAssetManifest,
  importPiperVoice, resumeAssetDownloads, retryAsset, uninstallAsset, type AssetSnapshot,
} from './assets';

// Every asset the snapshot knows: the manifest's (with their sizes), the queue's, the state's
// and the installed ones, in ID order. An asset of the manifest that was never installed is
// "missing", as one that was removed is.
function rows(s: AssetSnapshot | null, voices: Voice[]): AssetRowData[] {
  if (!s) return [];
  const byId = new Map<string, AssetRowData>();
  const row = (id: string) => {
    let r = byId.get(id);
    if (!r) { r = { id, label: assetName(id, voices), size: 0, status: 'missing' }; byId.set(id, r); }
    return r;
  };
  for (const a of s.available || []) {
    const r = row(a.id);
    if (a.label) r.label = a.label;
    r.size = a.size;
  }
  for (const j of s.queue || []) {
    const r = row(j.assetId);
    if (r.label === assetName(r.id, voices) && j.asset.label) r.label = j.asset.label;
    if (!r.size) r.size = (j.asset.files || []).reduce((n, f) => n + (f.size > 0 ? f.size : 0), 0);
  }
  for (const [id, st] of Object.entries(s.state?.assets || {})) {
    const r = row(id);
    r.status = st.status;
    r.error = st.error;
    r.progress = st.progress;
    r.bytesComplete = st.bytesComplete;
    if (!r.size && st.bytesTotal && st.bytesTotal > 0) r.size = st.bytesTotal;
  }
  for (const [id, inst] of Object.entries(s.inventory?.installed || {})) {
    const r = row(id);
    r.source = inst.source;
    if (r.status === 'missing') r.status = 'downloaded';
  }
  return [...byId.values()].sort((a, b) => a.id.localeCompare(b.id));
}

// An asset the manifest does not name (installed earlier, say) by its recogniser's or voice's
// name, never its ID.
function assetName(id: string, voices: Voice[]): string {
  if (id.startsWith('stt:')) return processorName(id.slice(4));
  if (id.startsWith('voice:')) {
    const v = voices.find((x) => x.id === id.slice(6));
    if (v?.name) return v.name;
  }
  return readableName(id.replace(/^[a-z]+:/, ''));
}

// An ID of a recogniser or voice this version does not know, in words: "piper-amy-medium" reads
// "Amy (medium)".
function readableName(bare: string): string {
  const m = /^(?:piper|kokoro)-(.+?)(?:-(x-low|low|medium|high))?$/i.exec(bare);
  const name = (m ? m[1] : bare).split(/[-_.]+/).filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ') || 'A model';
  return m?.[2] ? `${name} (${m[2].toLowerCase().replace('x-low', 'extra low')})` : name;
}

export function ModelsPage() {
  const [snap, setSnap] = useState<AssetSnapshot | null>(null);
  const [imported, setImported] = useState('');
  const [voiceList, setVoiceList] = useState<Voice[]>([]);
  const reloadVoices = async () => setVoiceList((await listVoices()) || []);
  const act = useAction();
  const signedIn = useSignedIn();
  const take = useLatest(setSnap);
  const reload = () => take(assetDownloadState);
  useEffect(() => {
    act.run(reload);
    return on('ombrel:asset-downloads', (s: AssetSnapshot) => take.pushed(s));
  }, []);
  // What can be installed comes with the manifest, which only a signed-in player can fetch.
  useEffect(() => {
    if (signedIn) act.run(async () => { await refreshAssetManifest(); await reload(); });
  }, [signedIn]);
  const list = rows(snap, voiceList);
  const then = (op: () => Promise<unknown>) => () => act.run(async () => { await op(); await reload(); });
  return (
    <section aria-labelledby="models-title">
      <h1 id="models-title">Models</h1>
      <div class="card">
        <div class="row">
          <h2 class="grow">Speech recognisers and voices</h2>
          <button type="button" onClick={then(refreshAssetManifest)}>Refresh</button>
          {snap?.paused
            ? <button type="button" id="assets-resume" onClick={then(resumeAssetDownloads)}>Resume downloads</button>
            : <button type="button" id="assets-pause" onClick={then(pauseAssetDownloads)}>Pause downloads</button>}
          <button type="button" onClick={then(cleanUnusedAssets)}>Remove unused</button>
          <button type="button" id="import-piper-voice" onClick={() => act.run(async () => {
            const voices = await importPiperVoice();
            setImported(voices.length ? `Imported ${voices.map((v) => v.name || v.id).join(', ')}` : '');
            await reloadVoices();
          })}>Import a Piper voice</button>
        </div>
        {signedIn === false && (
          <p class="warning" id="assets-sign-in">Models download only for a signed-in account.{' '}
            <button type="button" data-fix="account" onClick={() => set({ page: 'account' })}>Sign in</button></p>
        )}
        {list.length === 0 ? <p class="muted">No models installed or downloading.</p> : (
          <ul class="plain" id="asset-list">
            {list.map((r) => (
              <AssetRow key={r.id} row={r} busy={act.busy} actions={{
                onInstall: then(() => installAsset(r.id)),
                onPause: then(pauseAssetDownloads),
                onResume: then(resumeAssetDownloads),
                onRetry: then(() => retryAsset(r.id)),
                onRemove: then(() => uninstallAsset(r.id)),
              }} />
            ))}
          </ul>
        )}
        {imported && <p class="muted" role="status">{imported}</p>}
        <ErrorText text={act.error} />
      </div>
      <ImportedVoices voices={voiceList} reload={reloadVoices} />
    </section>
  );
}
