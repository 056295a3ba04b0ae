// The member's own profile, its changes, the runtime profile and public profiles.
import { HttpError, readBody } from '../lib/http.mjs';

const AVATAR_MAX_BYTES = 5 * 1024 * 1024;
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function textOrNull(value) {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') throw new HttpError(422, 'Ожидается текст');
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
}

function intOrNull(value, min, max) {
  if (value === null || value === undefined) return null;
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new HttpError(422, `Ожидается целое число от ${min} до ${max}`);
  }
  return value;
}

export function register({ router, state }) {
  router.get('/api/auth/profile', ({ user }) => state.ownProfile(user), { auth: true });

  router.post('/api/auth/profile/passport', ({ user, body }) => {
    const nickname = textOrNull(body.game_nickname);
    if (!nickname) throw new HttpError(422, 'Укажите фамилию в игре Black Desert');
    const p = user.profile;
    // Only the owner may rename a member's real name from this page.
    if (user.profile.role === 'super-admin' && body.real_name !== undefined) {
      p.real_name = textOrNull(body.real_name) ?? '';
    }
    p.game_nickname = nickname;
    p.birth_day = intOrNull(body.birth_day, 1, 31);
    p.birth_month = intOrNull(body.birth_month, 1, 12);
    p.birth_year = intOrNull(body.birth_year, 1900, 2100);
    p.birth_place_text = textOrNull(body.birth_place_text);
    p.birth_timezone_iana = textOrNull(body.birth_timezone_iana);
    p.birth_timezone_label = textOrNull(body.birth_timezone_label);
    return { ok: true };
  }, { auth: true });

  router.post('/api/auth/profile/additional-info', ({ user, body }) => {
    const about = textOrNull(body.about_text);
    if (about && about.length > 300) throw new HttpError(422, 'Текст «О себе» длиннее 300 символов');
    const p = user.profile;
    p.about_text = about;
    p.link_vk = textOrNull(body.link_vk);
    p.link_telegram = textOrNull(body.link_telegram);
    p.link_steam = textOrNull(body.link_steam);
    p.contact_email = textOrNull(body.contact_email)?.toLowerCase() ?? null;
    p.contact_phone = textOrNull(body.contact_phone);
    return { ok: true };
  }, { auth: true });

  router.post('/api/auth/profile/avatar', async ({ user, req }) => {
    const bytes = await readBody(req);
    if (bytes.length === 0) throw new HttpError(422, 'Файл пуст');
    if (bytes.length > AVATAR_MAX_BYTES) throw new HttpError(413, 'Файл больше 5 МБ');
    const type = String(req.headers['content-type'] ?? 'application/octet-stream');
    if (!/^image\//.test(type)) throw new HttpError(415, 'Нужна картинка');
    const previous = state.avatars.get(user.id);
    const version = (previous?.version ?? 0) + 1;
    state.avatars.set(user.id, { type, bytes, version });
    user.profile.avatar_url = `/api/avatars/${user.id}?v=${version}`;
    return { avatar_url: user.profile.avatar_url };
  }, { auth: true, raw: true });

  router.get('/api/avatars/:id', ({ params, res }) => {
    const avatar = state.avatars.get(Number(params.id));
    if (!avatar) throw new HttpError(404, 'Аватар не найден');
    res.writeHead(200, { 'Content-Type': avatar.type, 'Content-Length': avatar.bytes.length });
    res.end(avatar.bytes);
  });

  router.post('/api/auth/profile/email-change/start', ({ user, body }) => {
    const email = String(body.new_email ?? '').trim().toLowerCase();
    if (!EMAIL_FORM.test(email)) throw new HttpError(422, 'Укажите корректную почту');
    state.sendCode(user, email, 'email-change');
    return { ok: true };
  }, { auth: true });

  router.post('/api/auth/profile/email-change/confirm', ({ user, body }) => {
    if (!state.takeCode(user, 'email-change', body.new_email, body.code)) {
      throw new HttpError(400, 'Код не подошёл или устарел');
    }
    user.profile.email = String(body.new_email).trim().toLowerCase();
    user.profile.email_verified_at = new Date(state.now()).toISOString();
    return { ok: true };
  }, { auth: true });

  router.post('/api/auth/profile/runtime', ({ user, body }) => {
    const p = user.profile;
    const take = (key) => (typeof body[key] === 'string' ? body[key] : null);
    p.timezone_msk = take('timezone_msk');
    p.os_name = take('os_name');
    p.os_version = take('os_version');
    p.cpu_name = take('cpu_name');
    p.gpu_name = take('gpu_name');
    p.ram_gb = Number.isFinite(body.ram_gb) ? Math.round(body.ram_gb) : null;
    p.app_version = take('app_version');
    p.app_build = Number.isInteger(body.app_build) ? body.app_build : null;
    p.network_quality = take('network_quality');
    user.runtime = { timezone_iana: take('timezone_iana'), network_raw: body.network_raw ?? null, at: state.now() };
    return { ok: true };
  }, { auth: true });

  router.get('/api/users/:username', ({ params }) => {
    const user = state.findByUsername(params.username);
    if (!user || user.pending) throw new HttpError(404, 'Пользователь не найден');
    return state.publicProfile(user);
  });
}
