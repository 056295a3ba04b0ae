// The game-library page's rules: drafts of one folder's scan, what blocks saving them, what a
// save writes, the folder summary and the page's stored UI state.
import { localStore } from '$shell/storage';
import { ignoredCandidateId, type GameLibrarySource, type IgnoredCandidate, type TrackedGame } from './gameLibraryStore';
import type { GameCard, GameExeCandidate, IgromaniaMatch } from './gamesService';

export type CandidateStatus = 'pending' | 'service_candidate' | 'bdo_excluded' | 'server_card' | 'igromania_found' | 'manual_required';
export type Decision = '' | 'track' | 'hide' | 'not_game';

export interface CandidateDraft {
  id: string;
  sourceId: string;
  sourcePath: string;
  exeName: string;
  exePath: string;
  folderName: string;
  displayName: string;
  status: CandidateStatus;
  decision: Decision;
  serverCard: GameCard | null;
  igromania: IgromaniaMatch | null;
  manualName: string;
  manualDescription: string;
}

export const STATUS_LABELS: Record<CandidateStatus, string> = {
  pending: 'Ожидает проверки',
  service_candidate: 'Служебный кандидат',
  bdo_excluded: 'BDO исключён',
  server_card: 'Уже есть на сервере',
  igromania_found: 'Данные есть',
  manual_required: 'Пиши вручную',
};

const cut = (text: string, n: number) => [...text].slice(0, n).join('');

export function makeDraft(source: Pick<GameLibrarySource, 'id' | 'path'>, c: GameExeCandidate): CandidateDraft {
  const status: CandidateStatus = c.isBdoExcluded ? 'bdo_excluded' : c.isServiceCandidate ? 'service_candidate' : 'pending';
  const displayName = c.displayNameGuess || c.exeName;
  return {
    id: `${source.id}:${c.id}`,
    sourceId: source.id,
    sourcePath: source.path,
    exeName: c.exeName,
    exePath: c.exePath,
    folderName: c.folderName,
    displayName,
    status,
    decision: status === 'pending' ? '' : 'not_game',
    serverCard: null,
    igromania: null,
    manualName: cut(displayName, 50),
    manualDescription: '',
  };
}

/** A completed scan's candidates, less the executables this folder hides already. */
export function draftsOfScan(source: GameLibrarySource, candidates: GameExeCandidate[], ignored: IgnoredCandidate[]): CandidateDraft[] {
  const hidden = new Set(ignored.map((i) => ignoredCandidateId(i.sourceId, i.exePath)));
  return candidates.filter((c) => !hidden.has(ignoredCandidateId(source.id, c.exePath))).map((c) => makeDraft(source, c));
}

export const visibleDrafts = (drafts: CandidateDraft[], showService: boolean) =>
  showService ? drafts : drafts.filter((d) => d.status !== 'service_candidate');

export const keptDrafts = (drafts: CandidateDraft[]) => drafts.filter((d) => !(d.status === 'service_candidate' && d.decision === 'not_game'));

export const needsDecision = (d: CandidateDraft) => d.status !== 'bdo_excluded' && d.decision === '';

export function needsManualCard(d: CandidateDraft): boolean {
  if (d.status !== 'manual_required' || d.decision !== 'track') return false;
  const name = d.manualName.trim();
  const description = d.manualDescription.trim();
  return name === '' || [...name].length > 50 || description === '' || [...description].length > 100;
}

export interface FolderBusy {
  scanning: boolean;
  checking: boolean;
  saving: boolean;
}

/** The first reason the folder's decisions cannot be saved, or "". */
export function saveBlocker(drafts: CandidateDraft[], busy: FolderBusy): string {
  const counted = drafts.filter((d) => d.status !== 'service_candidate');
  const undecided = counted.filter(needsDecision).length;
  const manual = counted.filter(needsManualCard).length;
  if (busy.scanning) return 'Скан ещё идёт. Дождитесь завершения или остановите скан.';
  if (busy.checking) return 'Проверяем данные игр. Кнопка включится после проверки.';
  if (busy.saving) return 'Сохраняем решения...';
  if (keptDrafts(drafts).length === 0) return 'Нет решений для сохранения.';
  if (undecided > 0) return `Нужно выбрать решение для кандидатов: ${undecided}.`;
  if (manual > 0) return `Нужно заполнить ручные карточки: ${manual}.`;
  return '';
}

export function folderSummary(counts: { drafts: number; hiddenService: number; tracked: number; ignored: number }): string {
  const parts: string[] = [];
  if (counts.drafts > 0) parts.push(`кандидатов ${counts.drafts}`);
  if (counts.hiddenService > 0) parts.push(`служебных скрыто ${counts.hiddenService}`);
  if (counts.tracked > 0) parts.push(`отслеживается ${counts.tracked}`);
  if (counts.ignored > 0) parts.push(`скрыто/не игры ${counts.ignored}`);
  return parts.length > 0 ? parts.join(' / ') : 'готова к скану';
}

/** What a folder's save adds: tracked games and hidden or rejected executables. */
export function decisionsToRecords(
  source: GameLibrarySource,
  drafts: CandidateDraft[],
  newId: () => string,
  now = new Date().toISOString(),
): { games: TrackedGame[]; ignored: IgnoredCandidate[] } {
  const games: TrackedGame[] = [];
  const ignored: IgnoredCandidate[] = [];
  for (const d of keptDrafts(drafts)) {
    if (d.decision === 'track') {
      const card = d.serverCard;
      const match = d.igromania;
      games.push({
        localId: newId(),
        serverGameId: card?.id ?? null,
        gameKey: card?.game_key ?? null,
        displayName: card?.display_name || match?.displayName || d.manualName.trim() || d.displayName,
        sourceKind: card?.source_kind === 'igromania' || match ? 'igromania' : 'manual',
        sourceUrl: card?.source_url ?? match?.igromaniaUrl ?? null,
        description: card?.description ?? (d.manualDescription.trim() || null),
        imageUrl: card?.image_url ?? match?.imageUrl ?? null,
        trackingExeName: d.exeName,
        trackingExePath: d.exePath,
        sourceId: source.id,
        sourcePath: source.path,
        iconPath: null,
        hidden: false,
        confirmed: true,
        createdAt: now,
        updatedAt: now,
      });
    } else if (d.decision === 'hide' || d.decision === 'not_game') {
      ignored.push({
        id: ignoredCandidateId(source.id, d.exePath),
        sourceId: source.id,
        sourcePath: source.path,
        exeName: d.exeName,
        exePath: d.exePath,
        displayName: d.displayName,
        decision: d.decision,
        createdAt: now,
        updatedAt: now,
      });
    }
  }
  return { games, ignored };
}

export const GAME_LIBRARY_UI_KEY = 'cv:game-library-ui:v1';

export interface GameLibraryUiState {
  collapsedSources: string[];
  expandedIgnoredSources: string[];
}

const textList = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string').map((x) => x.trim()).filter(Boolean) : []);

export function loadGameLibraryUi(): GameLibraryUiState {
  try {
    const raw = JSON.parse(localStore()?.getItem(GAME_LIBRARY_UI_KEY) ?? '{}') as Record<string, unknown> | null;
    return { collapsedSources: textList(raw?.collapsedSources), expandedIgnoredSources: textList(raw?.expandedIgnoredSources) };
  } catch {
    return { collapsedSources: [], expandedIgnoredSources: [] };
  }
}

export function saveGameLibraryUi(state: GameLibraryUiState): void {
  try {
    localStore()?.setItem(GAME_LIBRARY_UI_KEY, JSON.stringify(state));
  } catch (error) {
    console.warn('Не удалось сохранить вид библиотеки игр:', error);
  }
}
