// The community point: votes and announcements, open from the role "member" up.
import { HttpError, roleRank } from '../lib/http.mjs';

const HOUR_MS = 3600_000;

function text(value) {
  return typeof value === 'string' ? value : '';
}

function displayName(user) {
  return user?.profile.game_nickname || user?.profile.username || 'Участник';
}

export function register({ router, state }) {
  const seed = state.communityPointSeed ?? {};
  const votes = [];
  const announcements = [];
  const events = [];
  let nextId = 1;
  const iso = (ms) => new Date(ms).toISOString();
  const isAdmin = (user) => roleRank(user.profile.role) >= roleRank('admin');
  const userById = (id) => [...state.users.values()].find((u) => u.id === id);

  function addEvent(kind, item, user) {
    events.push({
      id: `${kind}-${item.id}`,
      kind,
      item_id: item.id,
      title: item.title,
      creator_display_name: displayName(user),
      created_by_user_id: String(user.id),
      created_at: iso(item.created_at),
    });
  }

  function addVote(user, fields, createdAt = state.now()) {
    const vote = {
      id: nextId++,
      title: fields.title,
      body: fields.body,
      response_mode: fields.response_mode === 'multiple' ? 'multiple' : 'single',
      options: fields.options.map((t, i) => ({ id: i + 1, text: t, voters: [] })),
      created_at: createdAt,
      ends_at: createdAt + fields.duration_hours * HOUR_MS,
      created_by: user.id,
    };
    votes.push(vote);
    addEvent('vote', vote, user);
    return vote;
  }

  function addAnnouncement(user, fields, createdAt = state.now()) {
    const item = { id: nextId++, ...fields, created_at: createdAt, updated_at: null, created_by: user.id };
    announcements.push(item);
    addEvent('announcement', item, user);
    return item;
  }

  const active = (vote) => state.now() < vote.ends_at;

  function voteView(vote, viewer) {
    const voted = vote.options.some((o) => o.voters.includes(viewer.id));
    const visible = voted || !active(vote) || isAdmin(viewer);
    return {
      id: vote.id,
      title: vote.title,
      body: vote.body,
      response_mode: vote.response_mode,
      options: vote.options.map((o) => ({
        id: o.id,
        text: o.text,
        vote_count: visible ? o.voters.length : 0,
        voters: visible ? o.voters.map((id) => ({ display_name: displayName(userById(id)) })) : [],
      })),
      is_active: active(vote),
      ends_at: iso(vote.ends_at),
      created_at: iso(vote.created_at),
      creator_display_name: displayName(userById(vote.created_by)),
      user_has_voted: voted,
      results_visible: visible,
      can_delete: vote.created_by === viewer.id || isAdmin(viewer),
    };
  }

  function announcementView(item, viewer) {
    const mine = item.created_by === viewer.id || isAdmin(viewer);
    return {
      id: item.id,
      title: item.title,
      body_html: item.body_html,
      body_text: item.body_text,
      created_at: iso(item.created_at),
      updated_at: item.updated_at === null ? '' : iso(item.updated_at),
      creator_display_name: displayName(userById(item.created_by)),
      can_edit: mine,
      can_delete: mine,
    };
  }

  function listQuery(query) {
    const status = query.get('status') ?? 'active';
    const sort = query.get('sort') ?? 'new';
    if (!['active', 'finished', 'all'].includes(status) || !['new', 'old'].includes(sort)) {
      throw new HttpError(400, 'Неизвестный фильтр или порядок');
    }
    const order = (a, b) => (sort === 'new' ? b.created_at - a.created_at || b.id - a.id : a.created_at - b.created_at || a.id - b.id);
    return { status, order };
  }

  function findVote(id) {
    const vote = votes.find((v) => v.id === Number(id));
    if (!vote) throw new HttpError(404, 'Голосование не найдено');
    return vote;
  }

  function findAnnouncement(id) {
    const item = announcements.find((a) => a.id === Number(id));
    if (!item) throw new HttpError(404, 'Объявление не найдено');
    return item;
  }

  function voteFields(body) {
    const title = text(body.title).trim();
    const bodyText = text(body.body).trim();
    const options = Array.isArray(body.options) ? body.options : null;
    const hours = body.duration_hours;
    if (title === '' || title.length > 50) throw new HttpError(422, 'Название: от 1 до 50 символов');
    if (bodyText.length > 500) throw new HttpError(422, 'Текст: до 500 символов');
    if (!options || options.length < 2 || options.length > 20) throw new HttpError(422, 'Нужно от 2 до 20 вариантов');
    const texts = options.map((o) => text(o).trim());
    if (texts.some((t) => t === '' || t.length > 100)) throw new HttpError(422, 'Вариант: от 1 до 100 символов');
    if (!Number.isInteger(hours) || hours < 1 || hours > 720) throw new HttpError(422, 'Длительность: от 1 до 720 часов');
    return { title, body: bodyText, response_mode: body.response_mode, options: texts, duration_hours: hours };
  }

  function announcementFields(body) {
    const title = text(body.title).trim();
    if (title === '' || title.length > 100) throw new HttpError(422, 'Название: от 1 до 100 символов');
    if (text(body.body_text).length > 500) throw new HttpError(422, 'Текст: до 500 символов');
    // The markup is kept as sent; clients clean it before showing it.
    return { title, body_html: text(body.body_html), body_text: text(body.body_text) };
  }

  const member = { auth: 'member' };

  router.get('/api/community-point/votes', ({ user, query }) => {
    const { status, order } = listQuery(query);
    const list = votes.filter((v) => status === 'all' || (status === 'active') === active(v)).sort(order);
    return { votes: list.map((v) => voteView(v, user)) };
  }, member);

  router.get('/api/community-point/votes/unvoted-status', ({ user }) => {
    const count = votes.filter((v) => active(v) && !v.options.some((o) => o.voters.includes(user.id))).length;
    return { has_unvoted_active_votes: count > 0, count };
  }, member);

  router.get('/api/community-point/votes/:id', ({ user, params }) => ({ vote: voteView(findVote(params.id), user) }), member);

  router.post('/api/community-point/votes', ({ user, body }) => ({ vote: voteView(addVote(user, voteFields(body)), user) }), member);

  router.post('/api/community-point/votes/:id/response', ({ user, params, body }) => {
    const vote = findVote(params.id);
    if (!active(vote)) throw new HttpError(409, 'Голосование завершено');
    if (vote.options.some((o) => o.voters.includes(user.id))) throw new HttpError(409, 'Вы уже проголосовали');
    const ids = Array.isArray(body.option_ids) ? [...new Set(body.option_ids)] : [];
    const chosen = ids.map((id) => vote.options.find((o) => o.id === id));
    if (chosen.length === 0 || chosen.some((o) => !o)) throw new HttpError(422, 'Выберите вариант ответа');
    if (vote.response_mode === 'single' && chosen.length > 1) throw new HttpError(422, 'Можно выбрать только один вариант');
    for (const option of chosen) option.voters.push(user.id);
    return { vote: voteView(vote, user) };
  }, member);

  router.delete('/api/community-point/votes/:id', ({ user, params }) => {
    const vote = findVote(params.id);
    if (!voteView(vote, user).can_delete) throw new HttpError(403, 'Недостаточно прав');
    votes.splice(votes.indexOf(vote), 1);
    return undefined;
  }, member);

  router.get('/api/community-point/announcements', ({ user, query }) => {
    const { status, order } = listQuery(query);
    const list = status === 'finished' ? [] : [...announcements].sort(order);
    return { announcements: list.map((a) => announcementView(a, user)) };
  }, member);

  router.get('/api/community-point/announcements/:id', ({ user, params }) => ({
    announcement: announcementView(findAnnouncement(params.id), user),
  }), member);

  router.post('/api/community-point/announcements', ({ user, body }) => {
    if (roleRank(user.profile.role) < roleRank('moderator')) throw new HttpError(403, 'Объявления публикуют модераторы');
    return { announcement: announcementView(addAnnouncement(user, announcementFields(body)), user) };
  }, member);

  router.put('/api/community-point/announcements/:id', ({ user, params, body }) => {
    const item = findAnnouncement(params.id);
    if (!announcementView(item, user).can_edit) throw new HttpError(403, 'Недостаточно прав');
    Object.assign(item, announcementFields(body), { updated_at: state.now() });
    return { announcement: announcementView(item, user) };
  }, member);

  router.delete('/api/community-point/announcements/:id', ({ user, params }) => {
    const item = findAnnouncement(params.id);
    if (!announcementView(item, user).can_delete) throw new HttpError(403, 'Недостаточно прав');
    announcements.splice(announcements.indexOf(item), 1);
    return undefined;
  }, member);

  router.get('/api/community-point/events/recent', ({ query }) => {
    const since = Date.parse(query.get('since') ?? '');
    if (!Number.isFinite(since)) throw new HttpError(400, 'Неверный since');
    return { events: events.filter((e) => Date.parse(e.created_at) > since) };
  }, member);

  // Control path for tests: a vote ends at once.
  router.post('/__dev/community-point/votes/:id/end', ({ params }) => {
    findVote(params.id).ends_at = state.now();
    return { ok: true };
  });

  // Seeds: created an hour ago, so nothing of them counts as new for a watch started now.
  const seededAt = state.now() - HOUR_MS;
  for (const v of seed.votes ?? []) {
    const author = state.findByUsername(v.author ?? 'admin');
    if (author) addVote(author, { duration_hours: 24, body: '', ...v }, seededAt);
  }
  for (const a of seed.announcements ?? []) {
    const author = state.findByUsername(a.author ?? 'admin');
    if (author) addAnnouncement(author, { body_html: '', body_text: '', ...a }, seededAt);
  }
}
