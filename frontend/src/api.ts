// Every call the UI makes of the bound services, one function each. Object and method names
// stay literal: tests/ui/bridge_calls_test.mjs reads them from here and checks each against
// the methods the running program binds.
import { call } from './bridge';
import type {
  ActionLogEntry, AuthResult, AuthState, ChatEntry, Device, EffectiveAction, EngineState, Personality, Profile,
  STTProcessor, Settings, SetupReadiness, Voice,
} from './types';

export type { ActionLogEntry };
export interface Notifications { data: Record<string, any>[] | null; unread_count: number }

// The App: version, profile transactions (they change the store and the running engine
// together) and the window.
export const appVersion = () => call<string>('App', 'GetAppVersion');
export const activateProfile = (id: string) => call<null>('App', 'ActivateProfile', id);
export const deactivateProfile = () => call<null>('App', 'DeactivateProfile');
// Automatic switching for this run (the setting decides at the next start).
export const setAutoSwitch = (enabled: boolean) => call<null>('App', 'SetAutoSwitch', enabled);
// A profile for a supported game, reused when the game has one already.
export const createProfileForGame = (gameId: string) => call<Profile>('App', 'CreateProfileForGame', gameId);
// Game setup: the supported games installed here without a profile (each call runs a full
// scan), a program chosen in the file dialog ('' when cancelled) and the programs running now.
export interface GameConfigSummary {
  id: string; name: string; targetGame?: string; icon: string; status?: string; disabled?: boolean; source: string;
}
export interface RunningProcess { name: string; pid: number; path: string }
export const detectInstalledGames = () => call<GameConfigSummary[] | null>('App', 'DetectInstalledGames');
export const hasGamesWithoutProfiles = () => call<boolean>('App', 'HasGamesWithoutProfiles');
export const browseForExecutable = () => call<string>('App', 'BrowseForExecutable');
export const listRunningProcesses = () => call<RunningProcess[]>('App', 'ListRunningProcesses');
export const updateProfile = (p: Profile, fields: string[]) => call<null>('App', 'UpdateProfile', p, fields);
export const deleteProfile = (id: string) => call<null>('App', 'DeleteProfile', id);
export const setActiveBindingSet = (profileId: string, setId: string) =>
  call<null>('App', 'SetActiveBindingSet', profileId, setId);
export const minimiseWindow = () => call<null>('App', 'MinimiseWindow');
export const closeWindow = () => call<null>('App', 'CloseWindow');
export const beginWindowMove = (x: number, y: number) => call<null>('App', 'BeginWindowMove', x, y);

// Profiles: reading and creating; changes go through the App above.
export const getProfiles = () => call<Profile[] | null>('ProfileService', 'GetProfiles');
export const getProfile = (id: string) => call<Profile>('ProfileService', 'GetProfile', id);
// A profiles file that could not be read (kept as it is): where it is; {} when none.
export const profilesLoadProblem = () => call<{ damaged?: boolean; path?: string; linkTarget?: string }>('ProfileService', 'GetLoadProblem');
export const createProfile = (name: string, game: string, gameId: string) =>
  call<Profile>('ProfileService', 'CreateProfile', name, game, gameId);

// The voice engine.
export const engineState = () => call<EngineState>('VoiceEngineService', 'GetState');
export const startEngine = () => call<null>('VoiceEngineService', 'Start');
export const stopEngine = () => call<null>('VoiceEngineService', 'Stop');
export const mute = () => call<null>('VoiceEngineService', 'Mute');
export const unmute = () => call<null>('VoiceEngineService', 'Unmute');
export interface DryRunResult {
  matched: boolean; action: string; actionType: string; source: string; confidence: number;
  matchedPhrase: string; manualMatchAmbiguous: boolean; ttsText?: string; error?: string;
}
export const dryRunCommand = (phrase: string, profileId: string) =>
  call<DryRunResult>('VoiceEngineService', 'DryRunCommand', phrase, profileId);
export const isMuted = () => call<boolean>('VoiceEngineService', 'IsMuted');
export const readiness = () => call<SetupReadiness>('VoiceEngineService', 'GetSetupReadiness');
export const inputDevices = () => call<Device[] | null>('VoiceEngineService', 'ListInputDevices');
export const captureDeviceId = () => call<string>('VoiceEngineService', 'CaptureDeviceID');
export const setCaptureDevice = (id: string) => call<null>('VoiceEngineService', 'SetCaptureDevice', id);
export const startMicTest = (deviceId: string, vadSensitivity: number) =>
  call<null>('VoiceEngineService', 'StartMicTest', deviceId, vadSensitivity);
export const stopMicTest = () => call<null>('VoiceEngineService', 'StopMicTest');
export const voices = () => call<Voice[] | null>('VoiceEngineService', 'GetVoices');
export const setVoice = (id: string) => call<null>('VoiceEngineService', 'SetVoice', id);
export const previewVoice = (id: string) => call<null>('VoiceEngineService', 'PreviewVoice', id);
export const sttProcessors = () => call<STTProcessor[] | null>('VoiceEngineService', 'ListSTTProcessors');
export const systemChatHistory = () => call<{ ownerId: string; entries: ChatEntry[] | null }>('VoiceEngineService', 'GetSystemChatHistory');
export const sendSystemChat = (text: string) => call<null>('VoiceEngineService', 'SendSystemChatMessage', text);
export const suggestStarters = (profileId: string) =>
  call<{ accepted: number; reused: boolean }>('VoiceEngineService', 'GenerateStarterCommands', profileId);

// Key capture: the next key the player presses, as binding text.
export const captureNextKey = () => call<string>('InputCaptureService', 'CaptureNextKey');
export const cancelCapture = () => call<null>('InputCaptureService', 'CancelCapture');

// Game binding files and binding sets (through the bindings' service, which updates a running
// profile's engine as well).
export const createBindingSet = (profileId: string, name: string, description: string) =>
  call<unknown>('BindingDesktopService', 'CreateBindingSet', profileId, { name, description, priority: 0, categories: [] });
export const deleteBindingSet = (profileId: string, setId: string) =>
  call<null>('BindingDesktopService', 'DeleteBindingSet', profileId, setId);
export const browseBindingFile = () => call<string>('BindingDesktopService', 'BrowseBindingFile');
export const parseBindingFile = (path: string, format: string, gameId: string) =>
  call<Record<string, any>>('BindingDesktopService', 'ParseFile', path, format, gameId);
export const recordImportCompleted = (gameId: string) =>
  call<null>('BindingDesktopService', 'RecordBindingImportCompleted', gameId);
export const effectiveActions = (profileId: string) =>
  call<EffectiveAction[] | null>('BindingDesktopService', 'GetScopedEffectiveActions', profileId);
export const actionOrigins = (profileId: string) =>
  call<unknown>('BindingDesktopService', 'GetBindingActionOrigins', profileId);

// Settings and personalities.
export const getSettings = () => call<Settings>('SettingsService', 'GetSettings');
export const updateSettings = (s: Settings) => call<Settings>('SettingsService', 'UpdateSettings', s);
export const resetSettings = () => call<Settings>('SettingsService', 'ResetSettings');
export const personalities = () => call<Personality[] | null>('PersonalityService', 'GetPersonalities');
export const createPersonality = (name: string, prompt: string, tone: string) =>
  call<Personality>('PersonalityService', 'CreatePersonality', name, prompt, tone);
export const deletePersonality = (id: string) => call<null>('PersonalityService', 'DeletePersonality', id);

// The account.
export const authState = () => call<AuthState>('AuthService', 'GetAuthState');
export const accountSummary = () => call<Record<string, any>>('AuthService', 'GetAccountSummary');
export const startBrowserSignIn = (provider: string) => call<unknown>('AuthService', 'StartOAuth', provider);
export const cancelBrowserSignIn = () => call<null>('AuthService', 'CancelOAuth');
export const signInWithEmail = (email: string, password: string, remember: boolean) =>
  call<AuthResult>('AuthService', 'LoginWithRemember', email, password, remember);
export const verifyEmailCode = (email: string, code: string) =>
  call<AuthResult>('AuthService', 'VerifyEmailCode', email, code);
export const resendEmailCode = (email: string) => call<AuthResult>('AuthService', 'ResendEmailVerificationCode', email);
export const signOut = () => call<AuthResult>('AuthService', 'Logout');
export const continueAsGuest = () => call<AuthState>('AuthService', 'ContinueAsGuest');

// Notifications.
export const cachedNotifications = () => call<Notifications>('NotificationService', 'GetCachedNotifications');
export const fetchNotifications = () => call<Notifications>('NotificationService', 'FetchNotifications');
export const markNotificationsSeen = (ids: string[]) => call<null>('NotificationService', 'MarkSeen', ids);
export const parseBindingFileWithAI = (path: string, gameId: string) =>
  call<Record<string, any>>('BindingDesktopService', 'ParseFileLLM', path, gameId);

// The game library: the games, a game's definition stack and its effective actions, new games.
export interface GameSummary {
  id: string; name: string; targetGame?: string; icon: string; status?: string; disabled?: boolean;
  source: string; hasLocalDraft?: boolean;
}
export interface GameActionSummary {
  id: string; description: string; category: string; hasDefault: boolean; defaultBinding?: string;
}
export interface GameDefinitionStack {
  gameId: string; revision: string; layers: Record<string, any>[];
  effectiveGame: Record<string, any>; effectiveActions: GameActionSummary[]; runtimeRefreshError?: string;
}
export const listGames = () => call<GameSummary[] | null>('GameConfigService', 'ListGames');
export const gameDefinitions = (gameId: string) =>
  call<GameDefinitionStack>('GameDefinitionService', 'GetDefinitions', gameId);
export const createGame = (name: string) => call<GameDefinitionStack>('GameDefinitionService', 'CreateGame', name);

// The action log of the signed-in owner: entries, the day's figures and the entries' images.
export interface ActionLogSnapshot { ownerId: string; entries: ActionLogEntry[] | null }
export interface ActionLogMetrics {
  commandsToday: number; avgLatencyMs: number; cacheHitRate: number; activeWatchers: number; maxWatchers: number;
}
export const actionLogSnapshot = () => call<ActionLogSnapshot>('ActionLogService', 'GetActionLogSnapshot');
export const actionLogMetrics = () => call<ActionLogMetrics>('ActionLogService', 'GetMetrics');
export const actionLogImage = (entryId: string, attachmentId: string) =>
  call<string>('ActionLogService', 'GetActionLogImage', entryId, attachmentId);
export const clearActionLog = () => call<null>('ActionLogService', 'ClearActionLog');

// The exit interview: a rating of 1 to 5 and an optional text, or skipped.
export const submitSessionFeedback = (rating: number, text: string) =>
  call<null>('SessionFeedbackService', 'Submit', rating, text);
export const skipSessionFeedback = () => call<null>('SessionFeedbackService', 'Skip');
