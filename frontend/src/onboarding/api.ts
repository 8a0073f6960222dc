// The first-run onboarding's calls: ActivationService's status, steps, completion and tour, the
// App's set-up, the guided first command, the demo with the demo's review records, and the
// set-up's reports to setup diagnostics. Object and method names stay literal (tests/ui/bridge_calls_test.mjs).
import { call } from '../bridge';
import type { SetupReadiness } from '../types';

export interface ActivationStatus {
  version: number; stage: string; required: boolean; established: boolean; selectedGameId?: string;
  profileIds?: string[] | null; demoCompleted?: boolean; accountChoice?: string; readyTestAttempted?: boolean; offerTour?: boolean;
}
export interface AdvanceRequest {
  stage: string; selectedGameId?: string; demoCompleted?: boolean; accountChoice?: string; profileIds?: string[];
}
export interface SetupOutcome {
  state: string; readiness: SetupReadiness; activeProfileId?: string; recoveryRequired: boolean;
}
export interface ReadyTestResult {
  matched: boolean; action: string; actionType: string; source: string; type: string; error?: string;
  ttsText?: string; readyTestAttempted?: boolean;
}
export interface TourState { version: number; completedVersion: number; skippedVersion: number }
export interface GuidedCommand {
  id: string; displayPhrase: string; actionId: string; recoveryTarget: string; eligible: boolean; dismissalKey: string;
}
export interface DemoReviewPolicy {
  advertised: boolean; enabled: boolean; required: boolean; capture: string; retentionDays: number; maxTranscriptBytes: number;
}
export interface DemoSession {
  enabled: boolean; attemptsRemaining: number; expiresAt?: string; message?: string; qualityReviewPolicy: DemoReviewPolicy;
}
export interface DemoStep {
  type: string; actionId?: string; displayName?: string; confidence?: number; durationMs?: number; text?: string; tts?: string;
}
export interface DemoResult {
  outcome: string; requestId?: string; playbackToken?: string; attemptsRemaining: number; message?: string;
  result?: { type: string; text: string; steps: DemoStep[]; lookup?: { answer: string; sources: { title: string; url: string }[] } };
  session: DemoSession;
}
export interface DemoRecordSummary { id: string; label: string; createdAt: string }
export interface DemoPreference {
  objected: boolean; policy: DemoReviewPolicy; recordCount: number; records: DemoRecordSummary[]; cleanupPending: number;
}
export interface DemoRecord {
  id: string; label: string; availability: string; phrase: string; outcome: string; resultType: string; createdAt: string;
  expiresAt: string;
}

export const activationStatus = () => call<ActivationStatus>('ActivationService', 'GetStatus');
export const advanceActivation = (request: AdvanceRequest) =>
  call<ActivationStatus>('ActivationService', 'Advance', request);
export const skipOnboarding = () => call<ActivationStatus>('ActivationService', 'SkipOnboarding');
export const completeActivation = () => call<ActivationStatus>('ActivationService', 'Complete');
export const recordActivationEvent = (event: string, packId = '', result = '') =>
  call<null>('ActivationService', 'RecordEvent', event, packId, result);
export const runReadyProfileTest = (phrase: string) =>
  call<ReadyTestResult>('ActivationService', 'RunReadyProfileTest', phrase);
export const tourState = () => call<TourState>('ActivationService', 'GetTourState');
export const skipTour = (version: number) => call<TourState>('ActivationService', 'SkipTour', version);
export const completeTour = (version: number) => call<TourState>('ActivationService', 'CompleteTour', version);

export const configureSetup = (request: { micDeviceId: string; createdProfileIds: string[]; activeProfileId: string }) =>
  call<SetupOutcome>('App', 'ConfigureSetup', request);
export const setupStatus = () => call<SetupOutcome>('App', 'GetSetupStatus');

export const guidedCommand = (profileId: string) => call<GuidedCommand>('VoiceEngineService', 'GetGuidedCommand', profileId);
export const armGuidedCommand = (id: string) => call<null>('VoiceEngineService', 'ArmGuidedCommand', id);

export const createDemoSession = (gameId: string) => call<DemoSession>('ActivationService', 'CreateDemoSession', gameId);
export const resolveDemo = (gameId: string, transcript: string) =>
  call<DemoResult>('ActivationService', 'ResolveDemo', gameId, transcript);
export const reportDemoPlayback = (token: string, outcome: 'completed' | 'failed') =>
  call<null>('ActivationService', 'ReportDemoPlayback', token, outcome);
export const speakDemoAnswer = (text: string, voiceId: string) =>
  call<null>('VoiceEngineService', 'SpeakOnboardingDemo', text, voiceId, '');

export const demoDataPreference = () => call<DemoPreference>('ActivationService', 'GetDemoDataPreference');
export const setDemoDataObjection = (objected: boolean) =>
  call<DemoPreference>('ActivationService', 'SetDemoDataObjection', objected);
export const demoDataRecords = () => call<DemoRecord[]>('ActivationService', 'GetDemoDataRecords');
export const deleteDemoDataRecord = (id: string) =>
  call<{ deletedRecords: number }>('ActivationService', 'DeleteDemoDataRecord', id);

// Setup diagnostics: the usage-statistics owner, and a stage report for that owner (dropped by
// the program unless that owner is signed in and shares usage statistics).
export const usageStatisticsOwner = () =>
  call<{ owner: string; enabled: boolean }>('UsageStatisticsService', 'GetState');
export const recordSetupStatus = (owner: string, stage: string, blocker: string) =>
  call<null>('UsageStatisticsService', 'RecordSetupStatus', owner, stage, blocker);
