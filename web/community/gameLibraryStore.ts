// The member's local game library: scan folders, tracked games and hidden executables of this
// computer. Paths never leave it; every operation reads and writes the whole stored value.
import { localStore } from '$shell/storage';

export const GAME_LIBRARY_KEY = 'cv:game-library:v1';

export interface GameLibrarySource {
  id: string;
  path: string;
  createdAt: string;
  updatedAt: string;
}

export interface TrackedGame {
  localId: string;
  serverGameId: number | null;
  gameKey: string | null;
  displayName: string;
  sourceKind: 'igromania' | 'manual';
  sourceUrl: string | null;
  description: string | null;
  imageUrl: string | null;
  trackingExeName: string;
  trackingExePath: string;
  sourceId: string | null;
  sourcePath: string | null;
  iconPath: string | null;
  hidden: boolean;
  confirmed: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface IgnoredCandidate {
  id: string;
  sourceId: string;
  sourcePath: string;
  exeName: string;
  exePath: string;
  displayName: string;
  decision: 'hide' | 'not_game';
  createdAt: string;
  updatedAt: string;
}

export interface GameLibraryState {
  schema: 2;
  sources: GameLibrarySource[];
  games: TrackedGame[];
  ignoredCandidates: IgnoredCandidate[];
}

export function emptyGameLibrary(): GameLibraryState {
  return { schema: 2, sources: [], games: [], ignoredCandidates: [] };
}

export function normalizeLibraryPath(path: string): string {
  return path.trim().replaceAll('/', '\\').toLowerCase();
}

/** FNV-1a (32 bit) over the normalised path, one step per code point (its first UTF-16 unit). */
export function gameLibrarySourceId(path: string): string {
  let hash = 2166136261;
  for (const ch of normalizeLibraryPath(path)) {
    hash ^= ch.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `source-${hash.toString(16)}`;
}

export function ignoredCandidateId(sourceId: string, exePath: string): string {
  return `${sourceId}::${normalizeLibraryPath(exePath)}`;
}

type Raw = Record<string, unknown>;
const nowIso = () => new Date().toISOString();
const trimmedText = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);
const storedTime = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);
const asObject = (v: unknown): Raw | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Raw) : null);

function readSources(value: unknown): GameLibrarySource[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: GameLibrarySource[] = [];
  for (const element of value) {
    const raw = typeof element === 'string' ? { path: element } : asObject(element);
    if (!raw) continue;
    const path = trimmedText(raw.path);
    const normalized = normalizeLibraryPath(path);
    if (path === '' || seen.has(normalized)) continue;
    seen.add(normalized);
    const createdAt = storedTime(raw.createdAt, nowIso());
    out.push({
      id: trimmedText(raw.id) || gameLibrarySourceId(path),
      path,
      createdAt,
      updatedAt: storedTime(raw.updatedAt, createdAt),
    });
  }
  return out;
}

function readGames(value: unknown): TrackedGame[] {
  if (!Array.isArray(value)) return [];
  const out: TrackedGame[] = [];
  for (const element of value) {
    const raw = asObject(element);
    if (!raw) continue;
    const localId = trimmedText(raw.localId);
    const displayName = trimmedText(raw.displayName);
    const trackingExeName = trimmedText(raw.trackingExeName);
    const trackingExePath = trimmedText(raw.trackingExePath);
    if (!localId || !displayName || !trackingExeName || !trackingExePath) continue;
    const id = raw.serverGameId;
    out.push({
      localId,
      serverGameId: typeof id === 'number' && Number.isFinite(id) && id > 0 ? id : null,
      gameKey: textOrNull(raw.gameKey),
      displayName,
      sourceKind: raw.sourceKind === 'igromania' ? 'igromania' : 'manual',
      sourceUrl: textOrNull(raw.sourceUrl),
      description: textOrNull(raw.description),
      imageUrl: textOrNull(raw.imageUrl),
      trackingExeName,
      trackingExePath,
      sourceId: textOrNull(raw.sourceId),
      sourcePath: textOrNull(raw.sourcePath),
      iconPath: textOrNull(raw.iconPath),
      hidden: Boolean(raw.hidden),
      confirmed: raw.confirmed !== false,
      createdAt: storedTime(raw.createdAt, nowIso()),
      updatedAt: storedTime(raw.updatedAt, nowIso()),
    });
  }
  return out;
}

function readIgnored(value: unknown): IgnoredCandidate[] {
  if (!Array.isArray(value)) return [];
  const out: IgnoredCandidate[] = [];
  for (const element of value) {
    const raw = asObject(element);
    if (!raw) continue;
    const sourceId = trimmedText(raw.sourceId);
    const sourcePath = trimmedText(raw.sourcePath);
    const exeName = trimmedText(raw.exeName);
    const exePath = trimmedText(raw.exePath);
    if (!sourceId || !sourcePath || !exeName || !exePath) continue;
    if (raw.decision !== 'hide' && raw.decision !== 'not_game') continue;
    const createdAt = storedTime(raw.createdAt, nowIso());
    out.push({
      id: trimmedText(raw.id) || ignoredCandidateId(sourceId, exePath),
      sourceId,
      sourcePath,
      exeName,
      exePath,
      displayName: trimmedText(raw.displayName) || exeName,
      decision: raw.decision,
      createdAt,
      updatedAt: storedTime(raw.updatedAt, createdAt),
    });
  }
  return out;
}

/** Older games without a folder get the first stored folder whose path is a prefix of theirs. */
function attachSources(games: TrackedGame[], sources: GameLibrarySource[]): TrackedGame[] {
  return games.map((game) => {
    if (game.sourceId) return game;
    const exe = normalizeLibraryPath(game.trackingExePath);
    const source = sources.find((s) => exe.startsWith(normalizeLibraryPath(s.path)));
    return source ? { ...game, sourceId: source.id, sourcePath: source.path } : game;
  });
}

export function loadGameLibrary(): GameLibraryState {
  try {
    const text = localStore()?.getItem(GAME_LIBRARY_KEY);
    if (!text) return emptyGameLibrary();
    const raw = asObject(JSON.parse(text));
    if (!raw) return emptyGameLibrary();
    const sources = readSources(raw.sources);
    return {
      schema: 2,
      sources,
      games: attachSources(readGames(raw.games), sources),
      ignoredCandidates: readIgnored(raw.ignoredCandidates),
    };
  } catch {
    return emptyGameLibrary();
  }
}

/** Throws when web storage refuses the write; the callers report it. */
export function saveGameLibrary(state: Pick<GameLibraryState, 'sources' | 'games' | 'ignoredCandidates'>): GameLibraryState {
  const next: GameLibraryState = {
    schema: 2,
    sources: readSources(state.sources),
    games: readGames(state.games),
    ignoredCandidates: readIgnored(state.ignoredCandidates),
  };
  const store = localStore();
  if (!store) throw new Error('Локальное хранилище недоступно');
  store.setItem(GAME_LIBRARY_KEY, JSON.stringify(next));
  return next;
}

export function saveGameLibrarySources(sources: GameLibrarySource[]): GameLibraryState {
  return saveGameLibrary({ ...loadGameLibrary(), sources });
}

export function saveTrackedGames(games: TrackedGame[]): GameLibraryState {
  return saveGameLibrary({ ...loadGameLibrary(), games });
}

export function saveIgnoredCandidates(ignoredCandidates: IgnoredCandidate[]): GameLibraryState {
  return saveGameLibrary({ ...loadGameLibrary(), ignoredCandidates });
}

/**
 * Changes only the entries named by the change, against the library as stored now: another
 * window (a poller writing a card id, a second settings page) may have written since this one read.
 */
export function updateGameLibrary(change: (stored: GameLibraryState) => Partial<GameLibraryState>): GameLibraryState {
  const stored = loadGameLibrary();
  return saveGameLibrary({ ...stored, ...change(stored) });
}

export function activeTrackedGames(): TrackedGame[] {
  return loadGameLibrary().games.filter((g) => g.confirmed && !g.hidden);
}
