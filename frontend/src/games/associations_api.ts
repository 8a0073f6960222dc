// The executables that identify a game on this machine, per account (GameAssociationService).
import { call } from '../bridge';

export interface GameExecutableAssociation {
  id: string; name: string; path: string; matchType: 'process_name' | 'window_title' | 'file_path';
  source: 'configured' | 'detected'; enabled: boolean;
}
export interface GameAssociationState {
  gameKey: string; revision: string; executables: GameExecutableAssociation[]; installedIconDataUrl?: string;
}
export const getAssociations = (gameKey: string) =>
  call<GameAssociationState>('GameAssociationService', 'GetAssociations', gameKey);
export const saveAssociations = (state: GameAssociationState) =>
  call<GameAssociationState>('GameAssociationService', 'SaveAssociations', state);

// Whether the executables the owner linked by path are still there (asked at start and on
// every change of the signed-in owner).
export interface StartupExecutableIssue {
  gameKey: string; gameName: string; associationId: string; executable: string; path: string;
  kind: 'missing' | 'inaccessible';
}
export interface StartupExecutableValidationResult {
  ownerId: string; snapshotRevision: string; checkedCount: number; uncheckableCount: number;
  issues: StartupExecutableIssue[];
}
export const validateStartupExecutables = (ownerId: string) =>
  call<StartupExecutableValidationResult>('GameAssociationService', 'ValidateStartupExecutables', ownerId);

// Whether the stored executables were found damaged, so every game started with none; the
// damaged file is moved aside at the first change.
export interface GameAssociationStoreStatus { damaged: boolean; problem: string; setAsidePath: string }
export const getStoreStatus = () => call<GameAssociationStoreStatus>('GameAssociationService', 'GetStoreStatus');
