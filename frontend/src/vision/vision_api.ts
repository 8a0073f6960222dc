// The vision desktop service's calls and records as the Vision page uses them.
import { call } from '../bridge';

export type Rect = { x: number; y: number; width: number; height: number };
export type WatcherResult = {
  kind: string; visualNotification: boolean; speechMode: string;
  fixedText?: string; bindingSetId?: string; systemCommand?: string;
};
export type WatcherDetector = {
  kind: string; changeThresholdPercent?: number; intent?: string;
  allowUsefulFollowUps?: boolean; requiresComparison?: boolean;
};
export type Watcher = {
  schemaVersion: number; id: string; name: string; profileId: string; region: Rect;
  windowRelativeRegion?: Rect; windowAnchorProcessName?: string;
  result: WatcherResult; detector: WatcherDetector; frequency: number; afkTimeoutMinutes?: number;
  enabled: boolean; activePersonalityId: string;
  // In listings: why a stored watcher fails the rules, and the engine's account of it.
  error?: string; status?: WatcherStatus;
};
export type WatcherStatus = {
  state: 'running' | 'waiting' | 'paused' | 'stopped' | 'disabled'; waitingReason?: string;
  pauseReason?: 'signed_out' | 'gateway_refused' | 'unreadable_answer' | 'recognizer_busy' | 'unreachable';
  lastError?: string; consecutiveErrors: number; lastTriggerAt?: string; lastTriggerResult?: string;
};
export type VisionState = { activeWatcherCount: number; runningWatcherCount: number; totalWatcherCount: number; isRunning: boolean };
export type TestResult = { success: boolean; status: string; sessionId: string; result: string; error: string };
export type CaptureWindow = { id: string; title: string; processName: string; region: Rect };
export type PlanResult = { requestId: string; status: string; description: string; draft: Watcher; regionConfidence: number };
export type SelectionRequest = {
  requestId: string; captureBounds: Rect; initialRect?: Rect; maxPixelCount: number;
  selectionMode: string; confirmationMode: string; confirmationInstruction: string;
};
export type SelectionResult = { confirmed: boolean; rect: Rect };

export const getWatchers = (profileId: string) => call<Watcher[]>('VisionDesktopService', 'GetWatchers', profileId);
export const createWatcher = (w: Watcher) => call<Watcher>('VisionDesktopService', 'CreateWatcher', w);
export const updateWatcher = (w: Watcher) => call<Watcher>('VisionDesktopService', 'UpdateWatcher', w);
export const deleteWatcher = (profileId: string, id: string) => call<null>('VisionDesktopService', 'DeleteWatcher', profileId, id);
export const testWatcher = (w: Watcher, sessionId: string) => call<TestResult>('VisionDesktopService', 'TestWatcher', w, sessionId);
export const visionState = () => call<VisionState>('VisionDesktopService', 'GetVisionState');
export const captureWindows = (profileId: string) => call<CaptureWindow[]>('VisionDesktopService', 'ListCaptureWindows', profileId);
export const draftWatcher = (description: string, profileId: string) => call<PlanResult>('VisionDesktopService', 'DraftWatcher', description, profileId);
export const selectDesktopRegion = (req: SelectionRequest) => call<SelectionResult>('VisionDesktopService', 'SelectDesktopRegion', req);
export const cancelDesktopRegionSelection = (id: string) => call<null>('VisionDesktopService', 'CancelDesktopRegionSelection', id);
