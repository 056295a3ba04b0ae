// Sign-in, registration with the e-mail code, and password reset.
import { HttpError } from '../lib/http.mjs';

const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function text(value) {
  return typeof value === 'string' ? value : '';
}

function optionalInt(value, min, max, label) {
  if (value === null || value === undefined || value === '') return null;
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new HttpError(422, `${label}: ожидается целое число от ${min} до ${max}`);
  }
  return value;
}

function requireNewPassword(password) {
  if (text(password).length < 6) throw new HttpError(422, 'Пароль должен быть не короче 6 символов');
}

function signInAnswer(state, user) {
  return {
    token: state.issueToken(user),
    user: { id: user.id, username: user.profile.username, role: user.profile.role },
  };
}

export function register({ router, state }) {
  router.post('/api/auth/login', ({ body }) => {
    const user = state.findByUsername(text(body.username));
    if (!user || !state.checkPassword(user, text(body.password))) {
      throw new HttpError(401, 'Неверный логин или пароль');
    }
    if (user.blocked) throw new HttpError(403, 'Аккаунт заблокирован');
    if (user.pending) throw new HttpError(403, 'Подтвердите почту кодом из письма, чтобы войти');
    return signInAnswer(state, user);
  });

  router.post('/api/auth/register', ({ body }) => {
    const username = text(body.username).trim();
    if (username.length < 3) throw new HttpError(422, 'Логин должен быть не короче 3 символов');
    requireNewPassword(body.password);
    if (state.findByUsername(username)) throw new HttpError(409, 'Такой логин уже занят');
    const email = text(body.email).trim().toLowerCase();
    if (!EMAIL_FORM.test(email)) throw new HttpError(422, 'Укажите корректную почту');
    if (body.gender !== 'male' && body.gender !== 'female') throw new HttpError(422, 'Выберите пол');
    if (text(body.real_name).trim() === '') throw new HttpError(422, 'Укажите имя');
    if (text(body.game_nickname).trim() === '') throw new HttpError(422, 'Укажите ник в игре');
    const duplicates = state.usersWithEmail(email);
    const user = state.addUser({
      username,
      password: body.password,
      role: 'novice',
      email,
      real_name: text(body.real_name).trim(),
      game_nickname: text(body.game_nickname).trim(),
      gender: body.gender,
      birth_day: optionalInt(body.birth_day, 1, 31, 'День рождения'),
      birth_month: optionalInt(body.birth_month, 1, 12, 'Месяц рождения'),
      birth_year: optionalInt(body.birth_year, 1900, 2100, 'Год рождения'),
      birth_place_text: text(body.birth_place_text).trim() || null,
      birth_timezone_iana: text(body.birth_timezone_iana) || null,
      birth_timezone_label: text(body.birth_timezone_label) || null,
      pending: state.requireEmailConfirmation,
    });
    const answer = {};
    if (duplicates.length > 0) {
      answer.duplicate_email_warning = 'Эта почта уже привязана к другому аккаунту: ' +
        duplicates.map((u) => u.profile.username).join(', ');
    }
    if (!state.requireEmailConfirmation) {
      user.profile.email_verified_at = new Date(state.now()).toISOString();
      return { ...answer, ...signInAnswer(state, user) };
    }
    state.sendCode(user, email, 'registration');
    return { ...answer, requires_email_confirmation: true, user_id: user.id, email };
  });

  const pendingUser = (body) => {
    const user = state.users.get(Number(body.user_id));
    if (!user || !user.pending) throw new HttpError(404, 'Регистрация не найдена');
    return user;
  };

  router.post('/api/auth/register/confirm-email', ({ body }) => {
    const user = pendingUser(body);
    if (!state.takeCode(user, 'registration', body.email, body.code)) {
      throw new HttpError(400, 'Код не подошёл или устарел');
    }
    user.pending = false;
    user.profile.email_verified_at = new Date(state.now()).toISOString();
    return signInAnswer(state, user);
  });

  router.post('/api/auth/register/resend-code', ({ body }) => {
    const user = pendingUser(body);
    if (String(user.profile.email).toLowerCase() !== text(body.email).trim().toLowerCase()) {
      throw new HttpError(404, 'Регистрация не найдена');
    }
    state.sendCode(user, user.profile.email, 'registration');
    return { ok: true };
  });

  // The start answers the same whether or not the pair matches, so it does not reveal accounts.
  router.post('/api/auth/password-reset/start', ({ body }) => {
    const user = state.findByUsername(text(body.username).trim());
    const email = text(body.email).trim().toLowerCase();
    if (user && !user.pending && String(user.profile.email ?? '').toLowerCase() === email && email !== '') {
      state.sendCode(user, email, 'password-reset');
    }
    return { ok: true };
  });

  router.post('/api/auth/password-reset/confirm', ({ body }) => {
    requireNewPassword(body.new_password);
    const user = state.findByUsername(text(body.username).trim());
    if (!user || !state.takeCode(user, 'password-reset', body.email, body.code)) {
      throw new HttpError(400, 'Код не подошёл или устарел');
    }
    state.setPassword(user, body.new_password);
    return { ok: true };
  });
}
