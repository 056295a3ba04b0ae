// The native game-library commands and the service's games and presence requests.
import { invoke } from '$lib/native/core';
import { authHeaders, jsonHeaders } from '$shell/rest';
import { noteRefusedToken } from '$shell/sessionEnd';
import type { TrackedGame } from './gameLibraryStore';

export interface GameExeCandidate {
  id: string;
  exeName: string;
  exePath: string;
  folderName: string;
  displayNameGuess: string;
  isServiceCandidate: boolean;
  isBdoExcluded: boolean;
}

export interface GameScanStatus {
  scanId: string;
  state: 'running' | 'completed' | 'cancelled' | 'failed';
  scannedFiles: number;
  scannedDirs: number;
  candidates: GameExeCandidate[];
  error?: string | null;
}

export interface IgromaniaMatch {
  displayName: string;
  igromaniaUrl: string;
  imageUrl: string | null;
  confidence: number;
}

export interface IgromaniaGameCard {
  displayName: string;
  sourceUrl: string;
  description: string | null;
  imageUrl: string | null;
  genre: string[];
  platforms: string[];
  publisher: string | null;
  ratingValue: string | null;
}

export interface GameCard {
  id: number;
  game_key: string;
  display_name: string;
  source_kind: 'igromania' | 'manual';
  source_url: string | null;
  description: string | null;
  image_url: string | null;
}

export interface GameResolveResult {
  candidate_id: string;
  card?: GameCard;
}

export interface BdoPresence {
  game_key: string;
  display_name: string;
  is_running: boolean;
  last_seen_at: string | null;
}

export interface GamePresenceEntry {
  game_id: number;
  display_name: string;
  image_url: string | null;
  description: string | null;
  source_kind: string;
  source_url: string | null;
  is_running: boolean;
}

export const startGameLibraryScan = (rootPaths: string[]) => invoke<GameScanStatus>('game_library_start_scan', { rootPaths });
export const getGameLibraryScanStatus = (scanId: string) => invoke<GameScanStatus>('game_library_get_scan_status', { scanId });
export const cancelGameLibraryScan = (scanId: string) => invoke<GameScanStatus>('game_library_cancel_scan', { scanId });
export const checkTrackedGames = (games: Pick<TrackedGame, 'localId' | 'trackingExeName' | 'trackingExePath'>[]) =>
  invoke<string[]>('game_library_check_tracked_games', {
    games: games.map(({ localId, trackingExeName, trackingExePath }) => ({ localId, trackingExeName, trackingExePath })),
  });
export const resolveIgromaniaGame = (query: string) => invoke<IgromaniaMatch | null>('game_library_resolve_igromania_game', { query });
export const parseIgromaniaCard = (url: string) => invoke<IgromaniaGameCard | null>('game_library_parse_igromania_card', { url });
export const isBdoProcessRunning = () => invoke<boolean>('is_bdo_process_running');

export interface CandidateDraftRef {
  id: string;
  displayName: string;
  exeName: string;
  folderName: string;
  igromania?: IgromaniaMatch | null;
}

const ok = (status: number) => status >= 200 && status <= 299;

export async function resolveGameCandidates(origin: string, token: string, drafts: CandidateDraftRef[]): Promise<Map<string, GameResolveResult>> {
  const out = new Map<string, GameResolveResult>();
  if (!origin || !token || drafts.length === 0) return out;
  const res = await fetch(`${origin}/api/games/resolve`, {
    method: 'POST',
    headers: jsonHeaders(token),
    body: JSON.stringify({
      candidates: drafts.map((d) => ({
        candidate_id: d.id,
        display_name: d.displayName,
        exe_name: d.exeName,
        folder_name: d.folderName,
        igromania_url: d.igromania?.igromaniaUrl ?? null,
      })),
    }),
  });
  noteRefusedToken(res.status, token);
  if (!ok(res.status)) throw new Error(`Game resolve failed: ${res.status}`);
  const answer = (await res.json()) as { results?: unknown };
  for (const result of Array.isArray(answer?.results) ? answer.results : []) {
    const id = (result as GameResolveResult | null)?.candidate_id;
    if (typeof id === 'string' && id !== '') out.set(id, result as GameResolveResult);
  }
  return out;
}

export interface GameCardDraft {
  display_name: string;
  source_kind: 'igromania' | 'manual';
  source_url?: string | null;
  description?: string | null;
  image_url?: string | null;
}

function cardMetadata(kind: 'igromania' | 'manual', parsed: IgromaniaGameCard | null): Record<string, unknown> {
  if (kind !== 'igromania') return { schema: 1, provider: 'manual' };
  return {
    schema: 1,
    provider: 'igromania',
    genre: Array.isArray(parsed?.genre) ? parsed.genre : [],
    platforms: Array.isArray(parsed?.platforms) ? parsed.platforms : [],
    publisher: parsed?.publisher ?? null,
    ratingValue: parsed?.ratingValue ?? null,
  };
}

export async function saveGameCard(origin: string, token: string, card: GameCardDraft, parsed: IgromaniaGameCard | null): Promise<GameCard> {
  const res = await fetch(`${origin}/api/games`, {
    method: 'POST',
    headers: jsonHeaders(token),
    body: JSON.stringify({
      display_name: card.display_name ?? null,
      source_kind: card.source_kind ?? null,
      source_url: card.source_url ?? null,
      description: card.description ?? null,
      image_url: card.image_url ?? null,
      metadata_json: cardMetadata(card.source_kind, parsed),
    }),
  });
  noteRefusedToken(res.status, token);
  if (!ok(res.status)) throw new Error(`Game card save failed: ${res.status}`);
  return (await res.json()) as GameCard;
}

async function report(origin: string, token: string, path: string, body: unknown): Promise<boolean> {
  if (!origin || !token) return false;
  try {
    const res = await fetch(`${origin}${path}`, { method: 'POST', headers: jsonHeaders(token), body: JSON.stringify(body) });
    return res.ok;
  } catch {
    return false;
  }
}

export const reportBdoPresence = (origin: string, token: string, running: boolean) =>
  report(origin, token, '/api/bdo-presence', { running });

export const reportGamePresence = (origin: string, token: string, ids: number[]) =>
  report(origin, token, '/api/game-presence', { active_games: ids.map((game_id) => ({ game_id })) });

async function fetchUsers<T>(origin: string, token: string, path: string, label: string): Promise<T[]> {
  if (!origin || !token) return [];
  const res = await fetch(`${origin}${path}`, { headers: authHeaders(token) });
  if (!ok(res.status)) throw new Error(`${label} presence request failed: ${res.status}`);
  const answer = (await res.json()) as { users?: unknown };
  return Array.isArray(answer?.users) ? (answer.users as T[]) : [];
}

export interface ActiveBdoUser extends BdoPresence {
  user_id: string;
}
export interface ActiveGameUser {
  user_id: string;
  games: GamePresenceEntry[];
}

export const fetchActiveBdoPresence = (origin: string, token: string) =>
  fetchUsers<ActiveBdoUser>(origin, token, '/api/bdo-presence/active', 'BDO');
export const fetchActiveGamePresence = (origin: string, token: string) =>
  fetchUsers<ActiveGameUser>(origin, token, '/api/game-presence/active', 'Game');
