// Shared game cards, Black Desert Online and tracked-game presence of the members.
import { HttpError } from '../lib/http.mjs';

const BDO = { game_key: 'bdo', display_name: 'Black Desert Online' };

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

/** A card as the presence and popularity answers carry it. */
function cardFields(c) {
  return { game_id: c.id, display_name: c.display_name, image_url: c.image_url, description: c.description, source_kind: c.source_kind, source_url: c.source_url };
}

function textOrNull(value) {
  const t = text(value);
  return t === '' ? null : t;
}

export function register({ router, hub, state }) {
  const seed = state.gamesSeed ?? {};
  // How long a report counts: a client that stops reporting (crash, no network) stops playing.
  let presenceTimeoutMs = Number.isFinite(seed.presenceTimeoutMs) ? seed.presenceTimeoutMs : 5 * 60_000;
  const cards = [];
  let nextCardId = 1;
  const bdoReports = new Map(); // user id -> {running, at}
  const gameReports = new Map(); // user id -> {gameIds, at}
  const everPlayed = new Map(); // card id -> {users: Set, lastSeenAt}

  function addCard(fields) {
    const id = nextCardId++;
    const card = {
      id,
      game_key: text(fields.game_key) || `game-${id}`,
      display_name: text(fields.display_name),
      source_kind: fields.source_kind === 'igromania' ? 'igromania' : 'manual',
      source_url: textOrNull(fields.source_url),
      description: textOrNull(fields.description),
      image_url: textOrNull(fields.image_url),
      metadata_json: fields.metadata_json && typeof fields.metadata_json === 'object' ? fields.metadata_json : null,
    };
    cards.push(card);
    return card;
  }
  for (const card of seed.cards ?? []) addCard(card);

  const fresh = (report) => report && state.now() - report.at < presenceTimeoutMs;
  const iso = (ms) => new Date(ms).toISOString();

  function bdoOf(userId) {
    const report = bdoReports.get(userId);
    const running = Boolean(fresh(report) && report.running);
    return { ...BDO, is_running: running, last_seen_at: report ? iso(report.at) : null };
  }

  function gamesOf(userId) {
    const report = gameReports.get(userId);
    if (!fresh(report)) return [];
    return report.gameIds
      .map((id) => cards.find((c) => c.id === id))
      .filter(Boolean)
      .map((c) => ({ ...cardFields(c), is_running: true }));
  }

  // The profile answers carry what the member plays.
  state.presenceOfUser = (userId) => ({ bdo_presence: bdoOf(userId), game_presence: gamesOf(userId) });

  function findCard(body) {
    const url = textOrNull(body.igromania_url ?? body.source_url);
    if (url) {
      const byUrl = cards.find((c) => c.source_url === url);
      if (byUrl) return byUrl;
    }
    const name = text(body.display_name).toLowerCase();
    return name === '' ? null : cards.find((c) => c.display_name.toLowerCase() === name) ?? null;
  }

  router.post('/api/games/resolve', ({ body }) => {
    if (!Array.isArray(body.candidates)) throw new HttpError(400, 'Ожидается список candidates');
    const results = body.candidates
      .filter((c) => c && typeof c === 'object' && text(c.candidate_id) !== '')
      .map((c) => {
        const card = findCard(c);
        return card ? { candidate_id: c.candidate_id, card } : { candidate_id: c.candidate_id };
      });
    return { results };
  }, { auth: true });

  router.post('/api/games', ({ body }) => {
    if (text(body.display_name) === '') throw new HttpError(422, 'Укажите название игры');
    const sourceUrl = textOrNull(body.source_url);
    const existing = sourceUrl
      ? cards.find((c) => c.source_url === sourceUrl)
      : cards.find((c) => c.source_url === null && c.display_name.toLowerCase() === text(body.display_name).toLowerCase());
    return existing ?? addCard(body);
  }, { auth: true });

  router.get('/api/games/popular', () => {
    const games = cards
      .filter((c) => everPlayed.has(c.id))
      .map((c) => ({
        ...cardFields(c),
        metadata_json: c.metadata_json,
        player_count: everPlayed.get(c.id).users.size,
        last_seen_at: iso(everPlayed.get(c.id).lastSeenAt),
      }))
      .sort((a, b) => b.player_count - a.player_count || a.game_id - b.game_id);
    return { games };
  }, { auth: true });

  router.post('/api/bdo-presence', ({ user, body }) => {
    if (typeof body.running !== 'boolean') throw new HttpError(400, 'Ожидается running: true или false');
    bdoReports.set(user.id, { running: body.running, at: state.now() });
    hub.broadcast({ type: 'bdo_presence_updated', user_id: String(user.id), presence: bdoOf(user.id) });
    return { ok: true };
  }, { auth: true });

  router.post('/api/game-presence', ({ user, body }) => {
    const list = body.active_games;
    if (!Array.isArray(list) || !list.every((g) => g && typeof g === 'object' && Number.isInteger(g.game_id))) {
      throw new HttpError(400, 'Ожидается active_games: [{game_id}]');
    }
    const ids = [...new Set(list.map((g) => g.game_id))];
    if (ids.some((id) => !cards.some((c) => c.id === id))) throw new HttpError(422, 'Неизвестная игра');
    const now = state.now();
    gameReports.set(user.id, { gameIds: ids, at: now });
    for (const id of ids) {
      const played = everPlayed.get(id) ?? { users: new Set(), lastSeenAt: now };
      played.users.add(user.id);
      played.lastSeenAt = now;
      everPlayed.set(id, played);
    }
    hub.broadcast({ type: 'game_presence_updated', user_id: String(user.id), games: gamesOf(user.id) });
    return { ok: true };
  }, { auth: true });

  router.get('/api/bdo-presence/active', () => ({
    users: [...bdoReports.keys()]
      .map((id) => ({ user_id: String(id), ...bdoOf(id) }))
      .filter((u) => u.is_running),
  }), { auth: true });

  router.get('/api/game-presence/active', () => ({
    users: [...gameReports.keys()]
      .map((id) => ({ user_id: String(id), games: gamesOf(id) }))
      .filter((u) => u.games.length > 0),
  }), { auth: true });

  // Control paths for tests.
  router.get('/__dev/games', () => ({
    cards,
    bdo_reports: [...bdoReports].map(([user_id, r]) => ({ user_id, ...r })),
    game_reports: [...gameReports].map(([user_id, r]) => ({ user_id, ...r })),
  }));
  router.post('/__dev/games/presence-timeout', ({ body }) => {
    if (!Number.isFinite(body.ms) || body.ms < 0) throw new HttpError(400, 'Ожидается ms');
    presenceTimeoutMs = body.ms;
    return { ok: true };
  });
}
