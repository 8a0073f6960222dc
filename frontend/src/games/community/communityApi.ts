// The community game service's calls: browsing the registry, installing and removing packs.
import { call } from '../../bridge';

export interface CommunityRelease {
  id: string; packageId: string; version: string; digest: string; size: number; minClientVersion: string;
  status: string; publisherName?: string;
}
export interface CommunityPackage {
  id: string; name: string; targetGame: string; description: string; publisherName: string;
  downloadCount: number; ratingAverage: number | null; ratingCount: number; latestRelease?: CommunityRelease;
}
export interface CommunityGameSummary { key: string; title: string; profileCount: number; downloadCount: number }
export interface CommunityInstallation {
  packageId: string; gameId: string; release: CommunityRelease; status: string; error?: string; name: string;
  targetGame?: string;
}

export const searchCommunityGames = (query: string, sort: string, cursor: string) =>
  call<{ games: CommunityGameSummary[]; nextCursor: string | null }>('CommunityGameService', 'SearchGames', query, sort, cursor);
export const searchCommunityPacks = (game: string, sort: string, cursor: string) =>
  call<{ packages: CommunityPackage[]; nextCursor: string | null }>('CommunityGameService', 'SearchGameProfiles', game, sort, cursor);
export const installCommunityPack = (packageId: string) =>
  call<CommunityInstallation>('CommunityGameService', 'Install', packageId);
export const uninstallCommunityPack = (packageId: string) => call<null>('CommunityGameService', 'Uninstall', packageId);
export const checkCommunityUpdates = () =>
  call<CommunityInstallation[] | null>('CommunityGameService', 'CheckUpdates');
export const communityInstallations = () =>
  call<CommunityInstallation[] | null>('CommunityGameService', 'GetInstallations');

// A game's definition as one pack: authoring, export and import.
export interface PackAction { id: string; description: string; category: string; [key: string]: any }
export interface GamePack {
  schemaVersion: number; name: string; definition: { schema_version: number; actions: PackAction[] | null; [key: string]: any };
  [key: string]: any;
}
export const gameAuthoring = (gameId: string) => call<GamePack>('GameDefinitionService', 'GetAuthoring', gameId);
export const saveGameAuthoring = (gameId: string, revision: string, pack: GamePack) =>
  call<Record<string, any>>('GameDefinitionService', 'SaveAuthoring', gameId, revision, pack);
export const exportGamePack = (gameId: string) => call<string>('GameDefinitionService', 'ExportPack', gameId);
export const importGamePack = (text: string) => call<Record<string, any>>('GameDefinitionService', 'ImportPack', text);
// Whether pack files go through the window's own dialogs (a build without a window has none).
export const packFileDialogs = () => call<boolean>('GameDefinitionService', 'PackFileDialogs');
// The path written; "" when the user cancelled.
export const exportGamePackToFile = (gameId: string) => call<string>('GameDefinitionService', 'ExportPackToFile', gameId);
// The imported game's definitions; null when the user cancelled.
export const importGamePackFromFile = () => call<Record<string, any> | null>('GameDefinitionService', 'ImportPackFromFile');
