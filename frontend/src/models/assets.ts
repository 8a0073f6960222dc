// The model asset service's calls and records as the Models page uses them.
import { call } from '../bridge';

export type AssetState = {
  status: string; revision: number; sha256: string; error?: string; downloadReason?: string;
  bytesComplete?: number; bytesTotal?: number; progress?: number;
};
export type ManifestFile = { key: string; url: string; sha256: string; size: number; targetPath: string };
export type ManifestAsset = { id: string; kind: string; label: string; revision: number; files: ManifestFile[] };
export type InstallInfo = { source: string; revision: number; sha256: string };
// An asset of the last manifest: size is the sum of its files' sizes.
export type AvailableAsset = { id: string; kind: string; label: string; revision: number; size: number };
export type AssetSnapshot = {
  state: { version: number; assets: Record<string, AssetState> };
  inventory: { installed: Record<string, InstallInfo> };
  queue: { assetId: string; asset: ManifestAsset; downloadReason?: string }[] | null;
  activeAssetId?: string;
  paused: boolean;
  available?: AvailableAsset[];
};

export const assetDownloadState = () => call<AssetSnapshot>('ModelAssetService', 'GetAssetDownloadState');
export const refreshAssetManifest = () => call<null>('ModelAssetService', 'RefreshAssetManifest');
export const installAsset = (id: string) => call<null>('ModelAssetService', 'InstallAsset', id);
export const pauseAssetDownloads = () => call<null>('ModelAssetService', 'PauseAssetDownloads');
export const resumeAssetDownloads = () => call<null>('ModelAssetService', 'ResumeAssetDownloads');
export const retryAsset = (id: string) => call<null>('ModelAssetService', 'RetryAsset', id);
export const uninstallAsset = (id: string) => call<null>('ModelAssetService', 'UninstallAsset', id);
export const cleanUnusedAssets = () => call<string[]>('ModelAssetService', 'CleanUnusedAssets');
// A Piper voice of the user's own, through two file dialogs; empty when cancelled.
export const importPiperVoice = () => call<{ id: string; name: string }[]>('VoiceEngineService', 'ImportPiperVoice');
export const removeImportedPiperVoice = (id: string) => call<null>('VoiceEngineService', 'RemoveImportedPiperVoice', id);
