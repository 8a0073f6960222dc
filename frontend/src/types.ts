// The records the bound services return, as far as the pages read them.
export interface EngineState {
  state: string;
  audioLevel: number;
  partialText: string;
  finalText: string;
  activeProfileId: string;
  modelsLoaded: boolean;
  inputWarning?: string;
}

export interface ActionLogEntry {
  id: string;
  timestamp: string;
  phrase: string;
  resolvedAction: string;
  actionName?: string;
  inputSummary?: string;
  responseText?: string;
  success: boolean;
  latencyMs: number;
  profileName?: string;
  kind?: string;
  source?: string;
  gameName?: string;
  visual?: { status: string; prompt?: string; decision?: string; attachments?: ActionLogAttachment[] };
}

export interface ActionLogAttachment { id: string; label: string; width: number; height: number }

export interface SetupCheck { name: string; passed: boolean; detail: string; recoveryTarget?: string }
export interface SetupReadiness {
  ready: boolean;
  listenerReady: boolean;
  bindingsReady: boolean;
  activeProfileId?: string;
  checks: SetupCheck[];
}

export interface ManualCommand {
  id: string;
  phrase: string;
  aliases?: string[];
  action: string;
  actionType: string;
  inputKind?: string;
  ttsResponse?: string;
  enabled: boolean;
}

export interface SequenceStep { type: string; value: string; inputKind?: string; duration?: number }
export interface Sequence {
  id: string;
  name: string;
  triggerPhrase: string;
  steps: SequenceStep[] | null;
  source: string;
  enabled: boolean;
}

export interface BindingFile {
  id: string;
  bindingSetId?: string;
  fileName: string;
  filePath: string;
  format: string;
  parserType: string;
  inputType: string;
  order: number;
  enabled: boolean;
}

export interface BindingSet { id: string; name: string; description: string; priority: number; categories: string[] | null }

export interface Profile {
  id: string;
  name: string;
  game: string;
  gameId: string;
  active: boolean;
  wakeWord: string;
  voiceId: string;
  personalityId: string;
  feedbackMode: string;
  pttEnabled: boolean;
  pttBinding: string;
  sequencesEnabled: boolean;
  manualCommands: ManualCommand[] | null;
  sequences: Sequence[] | null;
  bindingFiles: BindingFile[] | null;
  bindingSets: BindingSet[] | null;
  activeBindingSetId: string;
  [key: string]: unknown;
}

export interface Device { id: string; name: string; isDefault?: boolean; [key: string]: unknown }
export interface Voice { id: string; name: string; installed?: boolean; speaksWithSystemVoice?: boolean; speechNote?: string; [key: string]: unknown }
export interface Personality { id: string; name: string; builtIn?: boolean; description?: string; [key: string]: unknown }
export interface STTProcessor { id: string; name?: string; installed?: boolean; [key: string]: unknown }

export interface EffectiveAction {
  actionId?: string;
  id?: string;
  name?: string;
  displayName?: string;
  keys?: unknown;
  binding?: unknown;
  origin?: string;
  source?: string;
  [key: string]: unknown;
}

export interface AuthState { status: string; userId?: string; email: string; name: string }
export interface AuthResult { success: boolean; error?: string; warning?: string; requiresVerification?: boolean }
export interface ChatEntry { id: string; role: string; text: string; source: string; timestamp: string; status?: string }
export type Settings = Record<string, any>;
