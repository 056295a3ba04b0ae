// Rest-room votes of the service double: a member from "member" up proposes moving another member
// of his voice room (three members at least) into an active rest room; the other members vote; a
// yes majority locks the target there until the lock's time ends.
import { randomUUID } from 'node:crypto';
import { HttpError, roleRank } from '../lib/http.mjs';

const DEFAULT_VOTE_SECONDS = 60;

const displayName = (user) => user?.profile.real_name || user?.profile.game_nickname || user?.profile.username || 'Пользователь';

export function register({ router, hub, state }) {
  const chat = state.chat;
  const seed = state.voiceSeed ?? {};
  const voteMs = Math.max(1, Number(seed.isolation_vote_seconds) || DEFAULT_VOTE_SECONDS) * 1000;
  const votes = new Map(); // vote_id -> vote
  const locks = new Map(); // user id text -> {lock, timer}
  const timers = new Map(); // vote_id -> expiry timer

  const clientsOf = (userId) => [...hub.clients].filter((c) => String(c.user.id) === String(userId));
  const sendTo = (userId, frame) => {
    for (const c of clientsOf(userId)) c.send(frame);
  };
  const presentIds = (elementId) => chat.membersOf(elementId).map((u) => String(u.id));
  const lockOf = (userId) => locks.get(String(userId))?.lock ?? null;
  const snapshotFor = (userId) => ({ type: 'voice_isolation_state_snapshot', votes: [...votes.values()], lock: lockOf(userId) });
  const error = (client, message) => client.send({ type: 'voice_isolation_error', message });
  const unref = (t) => (t.unref?.(), t);

  const close = (vote, outcome, message) => {
    votes.delete(vote.vote_id);
    clearTimeout(timers.get(vote.vote_id));
    timers.delete(vote.vote_id);
    const closed = { ...vote, state: 'closed' };
    const frame = { type: 'voice_isolation_vote_closed', vote_id: vote.vote_id, vote: closed, outcome, message };
    for (const id of new Set([...vote.eligible_user_ids, vote.target_user_id, vote.initiator_user_id])) sendTo(id, frame);
  };

  const release = (userId, reason) => {
    const held = locks.get(String(userId));
    if (!held) return false;
    clearTimeout(held.timer);
    locks.delete(String(userId));
    sendTo(userId, { type: 'voice_isolation_lock_released', target_user_id: String(userId), reason });
    return true;
  };

  const applyLock = (lock) => {
    release(lock.target_user_id, 'replaced');
    const timer = unref(setTimeout(() => release(lock.target_user_id, 'expired'), lock.duration_minutes * 60_000));
    locks.set(lock.target_user_id, { lock, timer });
    sendTo(lock.target_user_id, { type: 'voice_isolation_lock_applied', lock });
  };

  /** What the element join asks: a locked member below admin stays in his rest room. */
  state.isolationRefusal = (user, element) => {
    const lock = lockOf(user.id);
    if (!lock || roleRank(user.profile.role) >= 4 || element.id === lock.destination_element_id) return null;
    return `Сейчас вы временно находитесь в «${lock.destination_element_name}». Самостоятельно выйти можно после окончания таймера.`;
  };

  hub.on('voice_isolation_state_request', ({ client }) => client.send(snapshotFor(client.user.id)));

  hub.on('voice_isolation_vote_create', ({ client }, frame) => {
    const user = client.user;
    if (roleRank(user.profile.role) < 2) return error(client, 'Начать голосование может участник и выше.');
    const source = chat.element(frame.source_element_id);
    if (!source || source.element_type !== 'voice_chat') return error(client, 'Голосование запускается только из обычной голосовой комнаты.');
    const present = presentIds(source.id);
    const targetId = String(frame.target_user_id ?? '').trim();
    if (!present.includes(String(user.id))) return error(client, 'Вы не находитесь в этой голосовой комнате.');
    if (present.length < 3) return error(client, 'Для старта нужно минимум 3 человека в голосовой комнате, включая цель.');
    if (!targetId || targetId === String(user.id) || !present.includes(targetId)) return error(client, 'Пользователь уже не находится в этой голосовой комнате.');
    const destination = chat.element(frame.destination_element_id);
    if (!destination || destination.element_type !== 'isolation_voice' || destination.is_active === false) return error(client, 'Комната отдыха не найдена.');
    if ([...votes.values()].some((v) => v.target_user_id === targetId)) return error(client, 'За этого пользователя уже голосуют.');
    const minutes = Math.round(Number(frame.duration_minutes));
    if (!Number.isFinite(minutes) || minutes <= 0 || minutes > 24 * 60) return error(client, 'Некорректный срок.');
    const now = state.now();
    const target = state.users.get(Number(targetId));
    const vote = {
      vote_id: randomUUID(),
      source_element_id: source.id,
      source_element_name: source.name,
      target_user_id: targetId,
      target_display_name: displayName(target),
      target_role: target?.profile.role ?? 'member',
      initiator_user_id: String(user.id),
      initiator_display_name: displayName(user),
      destination_element_id: destination.id,
      destination_element_name: destination.name,
      duration_minutes: minutes,
      eligible_user_ids: present.filter((id) => id !== targetId),
      votes_by_user: {},
      created_at: new Date(now).toISOString(),
      expires_at: new Date(now + voteMs).toISOString(),
      state: 'active',
    };
    votes.set(vote.vote_id, vote);
    timers.set(vote.vote_id, unref(setTimeout(() => votes.has(vote.vote_id) && close(vote, 'expired', 'Время голосования истекло.'), voteMs)));
    for (const id of present) sendTo(id, { type: 'voice_isolation_vote_opened', vote });
  });

  hub.on('voice_isolation_vote_cast', ({ client }, frame) => {
    const vote = votes.get(String(frame.vote_id ?? ''));
    const me = String(client.user.id);
    if (!vote) return error(client, 'Голосование уже завершено.');
    if (!vote.eligible_user_ids.includes(me)) return error(client, 'Вы не участвуете в этом голосовании.');
    if (frame.vote !== 'yes' && frame.vote !== 'no') return error(client, 'Некорректный голос.');
    vote.votes_by_user = { ...vote.votes_by_user, [me]: frame.vote };
    for (const id of vote.eligible_user_ids) sendTo(id, snapshotFor(id));
    const cast = Object.values(vote.votes_by_user);
    const yes = cast.filter((v) => v === 'yes').length;
    const no = cast.filter((v) => v === 'no').length;
    const half = vote.eligible_user_ids.length / 2;
    if (yes > half) {
      close(vote, 'approved', '');
      const now = state.now();
      applyLock({
        target_user_id: vote.target_user_id,
        destination_element_id: vote.destination_element_id,
        destination_element_name: vote.destination_element_name,
        source_element_id: vote.source_element_id,
        source_element_name: vote.source_element_name,
        target_display_name: vote.target_display_name,
        initiator_display_name: vote.initiator_display_name,
        started_at: new Date(now).toISOString(),
        expires_at: new Date(now + vote.duration_minutes * 60_000).toISOString(),
        duration_minutes: vote.duration_minutes,
        created_by_vote_id: vote.vote_id,
      });
    } else if (no >= half) {
      close(vote, 'rejected', 'Голосование не набрало большинства.');
    }
  });

  // {username?}: ends that member's lock (every lock without a name) now, as its time running out would.
  router.post('/__dev/isolation/expire', ({ body }) => {
    const user = body.username ? state.findByUsername(body.username) : null;
    if (body.username && !user) throw new HttpError(404, 'unknown member');
    const ids = user ? [String(user.id)] : [...locks.keys()];
    let released = 0;
    for (const id of ids) if (release(id, 'expired')) released++;
    return { released };
  });

  // {username, destination_element_id, duration_minutes?}: locks a member as an approved vote would.
  router.post('/__dev/isolation/lock', ({ body }) => {
    const user = state.findByUsername(body.username);
    const destination = chat.element(body.destination_element_id);
    if (!user || !destination) throw new HttpError(404, 'unknown member or element');
    const now = state.now();
    const minutes = Number(body.duration_minutes) || 30;
    applyLock({
      target_user_id: String(user.id),
      destination_element_id: destination.id,
      destination_element_name: destination.name,
      source_element_id: 0,
      source_element_name: '',
      target_display_name: displayName(user),
      initiator_display_name: 'Пользователь',
      started_at: new Date(now).toISOString(),
      expires_at: new Date(now + minutes * 60_000).toISOString(),
      duration_minutes: minutes,
      created_by_vote_id: '',
    });
    return { ok: true };
  });
}
