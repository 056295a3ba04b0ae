import { beforeEach, expect, test } from 'vitest';
import { installStorage } from '$shell/testing/memoryStorage';
import { gameLibrarySourceId } from './gameLibraryStore';
import {
  decisionsToRecords,
  draftsOfScan,
  folderSummary,
  GAME_LIBRARY_UI_KEY,
  loadGameLibraryUi,
  makeDraft,
  saveBlocker,
  type CandidateDraft,
} from './gameLibraryDrafts';

const source = { id: gameLibrarySourceId('D:\\Games'), path: 'D:\\Games', createdAt: '', updatedAt: '' };
const cand = (id: string, flags: Record<string, unknown> = {}) => ({
  id, exeName: `${id}.exe`, exePath: `D:\\Games\\${id}.exe`, folderName: 'Games', displayNameGuess: '', isServiceCandidate: false, isBdoExcluded: false, ...flags,
});
const draft = (over: Partial<CandidateDraft> = {}): CandidateDraft => ({ ...makeDraft(source, cand('x')), ...over });
const idle = { scanning: false, checking: false, saving: false };

let local: Storage;
beforeEach(() => {
  local = installStorage().local;
});

test('drafts: statuses, default decisions, names; executables hidden before are left out', () => {
  const made = draftsOfScan(source, [cand('a', { displayNameGuess: 'A'.repeat(60) }), cand('svc', { isServiceCandidate: true }), cand('bdo', { isBdoExcluded: true, isServiceCandidate: true }), cand('hid')], [
    { id: 'x', sourceId: source.id, sourcePath: source.path, exeName: 'hid.exe', exePath: 'd:/games/HID.exe', displayName: 'hid', decision: 'hide', createdAt: '', updatedAt: '' },
  ]);
  expect(made.map((d) => [d.id, d.status, d.decision, d.manualName.length])).toEqual([
    [`${source.id}:a`, 'pending', '', 50],
    [`${source.id}:svc`, 'service_candidate', 'not_game', 7],
    [`${source.id}:bdo`, 'bdo_excluded', 'not_game', 7],
  ]);
});

test.each([
  ['scanning first', [draft({ decision: '' })], { ...idle, scanning: true, checking: true }, 'Скан ещё идёт. Дождитесь завершения или остановите скан.'],
  ['checking', [draft()], { ...idle, checking: true }, 'Проверяем данные игр. Кнопка включится после проверки.'],
  ['saving', [draft()], { ...idle, saving: true }, 'Сохраняем решения...'],
  ['only an untouched service candidate', [draft({ status: 'service_candidate', decision: 'not_game' })], idle, 'Нет решений для сохранения.'],
  ['one undecided', [draft({ decision: '' }), draft({ decision: 'hide' })], idle, 'Нужно выбрать решение для кандидатов: 1.'],
  ['manual card without description', [draft({ status: 'manual_required', decision: 'track', manualName: 'Игра', manualDescription: '  ' })], idle, 'Нужно заполнить ручные карточки: 1.'],
  ['manual name over 50', [draft({ status: 'manual_required', decision: 'track', manualName: 'x'.repeat(51), manualDescription: 'd' })], idle, 'Нужно заполнить ручные карточки: 1.'],
  ['an excluded one needs no decision', [draft({ status: 'bdo_excluded', decision: 'not_game' })], idle, ''],
  ['a decided service candidate counts as kept', [draft({ status: 'service_candidate', decision: 'track' })], idle, ''],
])('save blocker: %s', (_name, drafts, busy, text) => expect(saveBlocker(drafts, busy)).toBe(text));

test('a save makes tracked games from card, match or manual fields, and ignored entries', () => {
  const card = { id: 7, game_key: 'wf', display_name: 'Warframe', source_kind: 'igromania' as const, source_url: 'u', description: null, image_url: 'i' };
  const match = { displayName: 'Hollow Knight', igromaniaUrl: 'http://h', imageUrl: null, confidence: 1 };
  let n = 0;
  const { games, ignored } = decisionsToRecords(source, [
    draft({ exePath: 'D:\\1.exe', status: 'server_card', serverCard: card, decision: 'track', manualDescription: 'ручное' }),
    draft({ exePath: 'D:\\2.exe', status: 'igromania_found', igromania: match, decision: 'track' }),
    draft({ exePath: 'D:\\3.exe', status: 'manual_required', decision: 'track', manualName: ' Своя ', manualDescription: ' Описание ' }),
    draft({ exePath: 'D:\\4.exe', status: 'bdo_excluded', decision: 'not_game' }),
    draft({ exePath: 'D:\\5.exe', status: 'service_candidate', decision: 'not_game' }),
    draft({ exePath: 'D:\\6.exe', decision: 'hide' }),
  ], () => `id-${++n}`, 'T');
  expect(games.map((g) => [g.localId, g.serverGameId, g.gameKey, g.displayName, g.sourceKind, g.sourceUrl, g.description, g.imageUrl])).toEqual([
    ['id-1', 7, 'wf', 'Warframe', 'igromania', 'u', 'ручное', 'i'],
    ['id-2', null, null, 'Hollow Knight', 'igromania', 'http://h', null, null],
    ['id-3', null, null, 'Своя', 'manual', null, 'Описание', null],
  ]);
  expect(ignored.map((i) => [i.exePath, i.decision, i.id])).toEqual([
    ['D:\\4.exe', 'not_game', `${source.id}::d:\\4.exe`],
    ['D:\\6.exe', 'hide', `${source.id}::d:\\6.exe`],
  ]);
});

test.each([
  [{ drafts: 0, hiddenService: 0, tracked: 0, ignored: 0 }, 'готова к скану'],
  [{ drafts: 5, hiddenService: 2, tracked: 0, ignored: 1 }, 'кандидатов 5 / служебных скрыто 2 / скрыто/не игры 1'],
  [{ drafts: 0, hiddenService: 0, tracked: 3, ignored: 0 }, 'отслеживается 3'],
])('folder summary %j', (counts, text) => expect(folderSummary(counts)).toBe(text));

test.each([
  ['{"collapsedSources": [" a ", "", 3], "expandedIgnoredSources": "b"}', { collapsedSources: ['a'], expandedIgnoredSources: [] }],
  ['{broken', { collapsedSources: [], expandedIgnoredSources: [] }],
  ['null', { collapsedSources: [], expandedIgnoredSources: [] }],
])('UI state %s', (text, state) => {
  local.setItem(GAME_LIBRARY_UI_KEY, text);
  expect(loadGameLibraryUi()).toEqual(state);
});
