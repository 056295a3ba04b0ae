// What runs on this computer, reported to the service by every window: the Black Desert Online
// client (every 30 s) and the member's confirmed tracked games (every 60 s).
import { activeTrackedGames, loadGameLibrary, saveTrackedGames, type TrackedGame } from './gameLibraryStore';
import {
  checkTrackedGames,
  isBdoProcessRunning,
  parseIgromaniaCard,
  reportBdoPresence,
  reportGamePresence,
  saveGameCard,
  type IgromaniaGameCard,
} from './gamesService';

export interface PresenceContext {
  getToken: () => string;
  getApiUrl: () => string;
}

const BDO_REPEAT_MS = 60_000;

/** One check at a time, skipped while nobody is signed in; a second start does nothing. */
function poller(periodMs: number, makeCheck: () => (token: string, origin: string) => Promise<void>) {
  let timer: ReturnType<typeof setInterval> | null = null;
  return {
    start(ctx: PresenceContext) {
      if (timer !== null) return;
      const check = makeCheck();
      let busy = false;
      const run = async () => {
        if (busy) return;
        const token = ctx.getToken();
        const origin = ctx.getApiUrl();
        if (!token || !origin) return;
        busy = true;
        try {
          await check(token, origin);
        } finally {
          busy = false;
        }
      };
      void run();
      timer = setInterval(() => void run(), periodMs);
    },
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}

function bdoCheck() {
  let last: { running: boolean; at: number } | null = null;
  return async (token: string, origin: string) => {
    try {
      const running = (await isBdoProcessRunning()) === true;
      const now = Date.now();
      const due = last === null || last.running !== running || (running && now - last.at >= BDO_REPEAT_MS);
      if (!due) return;
      if (await reportBdoPresence(origin, token, running)) last = { running, at: now };
    } catch (error) {
      console.warn('Не удалось обновить BDO Presence:', error);
    }
  };
}

function trackedGamesCheck() {
  let lastKey = '';
  return async (token: string, origin: string) => {
    try {
      const games = activeTrackedGames();
      if (games.length === 0) {
        if (lastKey !== '' && (await reportGamePresence(origin, token, []))) lastKey = '';
        return;
      }
      const runningIds = new Set(await checkTrackedGames(games));
      const kept: TrackedGame[] = [];
      for (const game of games.filter((g) => runningIds.has(g.localId))) {
        try {
          const withCard = await ensureServerGameCard(origin, token, game);
          if (withCard.serverGameId) kept.push(withCard);
        } catch (error) {
          console.warn('Не удалось подготовить карточку игры:', error);
        }
      }
      const ids = kept.map((g) => g.serverGameId as number).filter((id) => id > 0);
      const key = [...ids].sort((a, b) => a - b).join(',');
      if (key === lastKey && ids.length === 0) return;
      if (await reportGamePresence(origin, token, ids)) lastKey = key;
    } catch (error) {
      console.warn('Не удалось обновить Game Presence:', error);
    }
  };
}

/** The game with its service card, made on the service the first time the game is seen running. */
export async function ensureServerGameCard(origin: string, token: string, game: TrackedGame): Promise<TrackedGame> {
  if (game.serverGameId !== null && game.serverGameId > 0 && game.gameKey) return game;
  let parsed: IgromaniaGameCard | null = null;
  if (game.sourceKind === 'igromania' && game.sourceUrl) {
    parsed = await parseIgromaniaCard(game.sourceUrl).catch(() => null);
  }
  const card = await saveGameCard(
    origin,
    token,
    {
      display_name: parsed?.displayName || game.displayName,
      source_kind: game.sourceKind,
      source_url: game.sourceUrl ?? null,
      description: parsed?.description ?? game.description ?? null,
      image_url: parsed?.imageUrl || game.imageUrl || null,
    },
    parsed,
  );
  const updated: TrackedGame = {
    ...game,
    serverGameId: card.id,
    gameKey: card.game_key,
    displayName: card.display_name,
    sourceKind: card.source_kind === 'igromania' ? 'igromania' : 'manual',
    sourceUrl: card.source_url ?? game.sourceUrl ?? null,
    description: card.description ?? game.description ?? null,
    imageUrl: card.image_url ?? game.imageUrl ?? null,
    updatedAt: new Date().toISOString(),
  };
  // Read afresh: the settings page may have changed the list while the card was being made.
  const stored = loadGameLibrary().games;
  saveTrackedGames(stored.map((g) => (g.localId === updated.localId ? updated : g)));
  return updated;
}

export const bdoPresencePoller = poller(30_000, bdoCheck);
export const gamePresencePoller = poller(60_000, trackedGamesCheck);

export const startBdoPresencePoller = (ctx: PresenceContext) => bdoPresencePoller.start(ctx);
export const stopBdoPresencePoller = () => bdoPresencePoller.stop();
export const startGamePresencePoller = (ctx: PresenceContext) => gamePresencePoller.start(ctx);
export const stopGamePresencePoller = () => gamePresencePoller.stop();
