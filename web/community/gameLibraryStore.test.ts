import { beforeEach, describe, expect, test } from 'vitest';
import { installStorage } from '$shell/testing/memoryStorage';
import {
  GAME_LIBRARY_KEY,
  gameLibrarySourceId,
  ignoredCandidateId,
  loadGameLibrary,
  saveGameLibrary,
  saveTrackedGames,
  updateGameLibrary,
} from './gameLibraryStore';

let local: Storage;
beforeEach(() => {
  local = installStorage().local;
});
const store = (value: unknown) => local.setItem(GAME_LIBRARY_KEY, typeof value === 'string' ? value : JSON.stringify(value));
const game = (over: Record<string, unknown> = {}) => ({
  localId: 'g1',
  displayName: 'Game',
  trackingExeName: 'game.exe',
  trackingExePath: 'D:\\Games\\Game\\game.exe',
  ...over,
});

describe('FNV-1a source ids', () => {
  test.each([
    // Reference values of 32-bit FNV-1a over the normalised text.
    ['', 'source-811c9dc5'],
    ['a', 'source-e40c292c'],
    ['D:/Games', gameLibrarySourceId('d:\\games')],
    ['  d:\\GAMES  ', gameLibrarySourceId('d:\\games')],
  ])('%j → %s', (path, id) => expect(gameLibrarySourceId(path)).toBe(id));

  test('a trailing backslash makes another folder; a code point beyond the BMP hashes its first unit', () => {
    expect(gameLibrarySourceId('d:\\games\\')).not.toBe(gameLibrarySourceId('d:\\games'));
    // "😀" is one code point: one step with 0xD83D, so it equals that lone unit's hash.
    expect(gameLibrarySourceId('😀')).toBe(gameLibrarySourceId('\uD83D'));
    expect(ignoredCandidateId('source-1', 'D:/Games/X.EXE')).toBe('source-1::d:\\games\\x.exe');
  });
});

describe('loading', () => {
  test.each([
    ['nothing stored', null],
    ['unreadable JSON', '{oops'],
    ['a list', '[]'],
  ])('%s reads as the empty state', (_name, value) => {
    if (value !== null) store(value);
    expect(loadGameLibrary()).toEqual({ schema: 2, sources: [], games: [], ignoredCandidates: [] });
  });

  test('sources: plain texts, first of one normalised path wins, trailing backslash distinct', () => {
    store({ sources: ['D:/Games', 'd:\\games', 'd:\\games\\', '  ', { path: ' E:\\X ', id: ' e1 ' }] });
    const { sources } = loadGameLibrary();
    expect(sources.map((s) => [s.path, s.id])).toEqual([
      ['D:/Games', gameLibrarySourceId('d:\\games')],
      ['d:\\games\\', gameLibrarySourceId('d:\\games\\')],
      ['E:\\X', 'e1'],
    ]);
    expect(sources[0].updatedAt).toBe(sources[0].createdAt);
  });

  test('games: card ids, confirmation, dropped records and the folder migration', () => {
    store({
      sources: ['C:\\Other', 'D:/Games', 'D:\\Games\\Game'],
      games: [
        game({ localId: 'a', serverGameId: 0 }),
        game({ localId: 'b', serverGameId: -3, confirmed: false, sourceKind: 'Igromania' }),
        game({ localId: 'c', serverGameId: '7' }),
        game({ localId: 'd', serverGameId: 7, sourceKind: 'igromania', sourceId: 'kept', hidden: 1 }),
        game({ localId: 'e', trackingExePath: '  ' }),
        game({ localId: 'f', trackingExePath: 'F:\\elsewhere.exe' }),
      ],
    });
    const { games } = loadGameLibrary();
    expect(games.map((g) => [g.localId, g.serverGameId, g.confirmed, g.sourceKind, g.hidden, g.sourceId])).toEqual([
      ['a', null, true, 'manual', false, gameLibrarySourceId('D:/Games')],
      ['b', null, false, 'manual', false, gameLibrarySourceId('D:/Games')],
      ['c', null, true, 'manual', false, gameLibrarySourceId('D:/Games')],
      ['d', 7, true, 'igromania', true, 'kept'],
      ['f', null, true, 'manual', false, null],
    ]);
    // The migration is written only by a save.
    expect(JSON.parse(local.getItem(GAME_LIBRARY_KEY) as string).games[0].sourceId).toBeUndefined();
  });

  test('ignored candidates: decisions other than hide and not_game are dropped', () => {
    const base = { sourceId: 's', sourcePath: 'D:\\G', exeName: 'x.exe', exePath: 'D:\\G\\x.exe' };
    store({ ignoredCandidates: [{ ...base, decision: 'hide' }, { ...base, decision: 'later' }, { ...base, exeName: '', decision: 'not_game' }] });
    expect(loadGameLibrary().ignoredCandidates).toEqual([
      expect.objectContaining({ id: 's::d:\\g\\x.exe', displayName: 'x.exe', decision: 'hide' }),
    ]);
  });
});

describe('saving', () => {
  test('writes schema 2 with the lists normalised, in order', () => {
    const saved = saveGameLibrary({ sources: [], games: [game(), game({ localId: ' ' })], ignoredCandidates: [] } as never);
    expect(saved.games).toHaveLength(1);
    expect(Object.keys(JSON.parse(local.getItem(GAME_LIBRARY_KEY) as string))).toEqual(['schema', 'sources', 'games', 'ignoredCandidates']);
  });

  test('a refused write throws to the caller', () => {
    local.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    expect(() => saveTrackedGames([])).toThrow('QuotaExceededError');
  });

  test('an update works on the stored value, not on an older copy', () => {
    store({ games: [game({ localId: 'a' }), game({ localId: 'b' })] });
    const oldCopy = loadGameLibrary();
    // Another window writes a card id meanwhile.
    saveTrackedGames(oldCopy.games.map((g) => (g.localId === 'b' ? { ...g, serverGameId: 9 } : g)));
    updateGameLibrary((stored) => ({ games: stored.games.filter((g) => g.localId !== 'a') }));
    expect(loadGameLibrary().games.map((g) => [g.localId, g.serverGameId])).toEqual([['b', 9]]);
  });
});
