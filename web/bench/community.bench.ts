// The local game library with 2,000 games and 20,000 hidden executables: load, save and one card
// write, beside the JSON round trip of the same stored text (the floor any store pays).
// Usage: cd web && npx vitest bench --run bench/community.bench.ts
import { bench, describe } from 'vitest';
import { installStorage } from '../shell/testing/memoryStorage';
import { GAME_LIBRARY_KEY, loadGameLibrary, saveGameLibrary, updateGameLibrary } from '../community/gameLibraryStore';

const { local } = installStorage();
const sources = Array.from({ length: 20 }, (_, i) => ({ path: `D:\\Games\\Store${i}`, createdAt: '2026-01-01T00:00:00Z' }));
const games = Array.from({ length: 2000 }, (_, i) => ({
  localId: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
  serverGameId: i % 2 ? i + 1 : null,
  gameKey: i % 2 ? `game-${i}` : null,
  displayName: `Игра ${i}`,
  sourceKind: i % 3 ? 'manual' : 'igromania',
  sourceUrl: null,
  description: 'Описание игры средней длины для карточки.',
  imageUrl: null,
  trackingExeName: `game${i}.exe`,
  trackingExePath: `D:\\Games\\Store${i % 20}\\Game ${i}\\game${i}.exe`,
  sourceId: null,
  sourcePath: null,
  iconPath: null,
  hidden: false,
  confirmed: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
}));
const ignoredCandidates = Array.from({ length: 20000 }, (_, i) => ({
  sourceId: `source-${i % 20}`,
  sourcePath: `D:\\Games\\Store${i % 20}`,
  exeName: `tool${i}.exe`,
  exePath: `D:\\Games\\Store${i % 20}\\Tools\\tool${i}.exe`,
  decision: i % 2 ? 'hide' : 'not_game',
}));
local.setItem(GAME_LIBRARY_KEY, JSON.stringify({ schema: 2, sources, games, ignoredCandidates }));
const state = loadGameLibrary();
local.setItem(GAME_LIBRARY_KEY, JSON.stringify(state));
const text = local.getItem(GAME_LIBRARY_KEY) as string;

describe('game library: 2,000 games, 20,000 hidden executables', () => {
  bench('reference: JSON.parse + JSON.stringify of the stored text', () => void JSON.stringify(JSON.parse(text)));
  bench('loadGameLibrary', () => void loadGameLibrary());
  bench('saveGameLibrary', () => void saveGameLibrary(state));
  bench('one card id written (updateGameLibrary)', () => {
    updateGameLibrary((stored) => ({ games: stored.games.map((g) => (g.localId === games[1000].localId ? { ...g, serverGameId: 77, gameKey: 'k' } : g)) }));
  });
});
