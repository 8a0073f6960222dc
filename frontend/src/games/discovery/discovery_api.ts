// Game discovery (GameDiscoveryService): the games found on this machine and the places looked at.
import { call } from '../../bridge';

export interface GameDiscoverySourceReference { id: string; kind: string; label: string }
export interface GameInstallation {
  gameId: string; gameName: string; gameIcon: string; gameStatus?: string; disabled?: boolean;
  installPath: string; executablePath: string; sourceKind: string; sources: GameDiscoverySourceReference[];
}
export interface GameDiscoverySource {
  id: string; kind: string; label: string; path?: string; automatic: boolean; removable: boolean;
  status: 'available' | 'not_found' | 'disconnected' | 'unavailable' | 'invalid'; detail?: string;
}
export interface GameDiscoverySnapshot {
  status: 'idle' | 'scanning' | 'complete'; scannedAt?: string; installations: GameInstallation[];
  sources: GameDiscoverySource[] | null; error?: string;
}
export const discoveryStatus = () => call<GameDiscoverySnapshot>('GameDiscoveryService', 'GetStatus');
export const rescanGames = () => call<GameDiscoverySnapshot>('GameDiscoveryService', 'Rescan');
export const browseForGameLocation = () => call<string>('GameDiscoveryService', 'BrowseForGameLocation');
export const addGameLocation = (path: string) => call<GameDiscoverySnapshot>('GameDiscoveryService', 'AddGameLocation', path);
export const removeGameLocation = (path: string) => call<GameDiscoverySnapshot>('GameDiscoveryService', 'RemoveGameLocation', path);
