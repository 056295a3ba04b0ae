// In-memory state of the service double, built from a seed record. Nothing is written to disk.
import { randomBytes, randomInt, scryptSync, timingSafeEqual } from 'node:crypto';

const PROFILE_DEFAULTS = Object.freeze({
  username: '',
  real_name: '',
  game_nickname: '',
  gender: 'male',
  role: 'novice',
  email: null,
  email_verified_at: null,
  custom_title: null,
  avatar_url: null,
  registered_at: null,
  birth_day: null,
  birth_month: null,
  birth_year: null,
  birth_place_text: null,
  birth_timezone_iana: null,
  birth_timezone_label: null,
  guild_passport_code: null,
  about_text: null,
  link_vk: null,
  link_telegram: null,
  link_steam: null,
  contact_email: null,
  contact_phone: null,
  timezone_msk: null,
  os_name: null,
  os_version: null,
  cpu_name: null,
  ram_gb: null,
  gpu_name: null,
  app_version: null,
  app_build: null,
  network_quality: null,
  responsible_rooms: [],
});

export const PROFILE_FIELDS = Object.freeze(Object.keys(PROFILE_DEFAULTS));

function hashPassword(password) {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(String(password), salt, 32) };
}

function passwordMatches(record, password) {
  if (!record) return false;
  const probe = scryptSync(String(password), record.salt, 32);
  return timingSafeEqual(probe, record.hash);
}

function sixDigitCode() {
  return String(randomInt(0, 1_000_000)).padStart(6, '0');
}

function normalizeName(value, fallback) {
  const text = String(value ?? '').trim().replace(/\s+/g, ' ');
  return text === '' ? fallback : text;
}

export class ServiceState {
  constructor(seed = {}, options = {}) {
    this.options = {
      tokenTtlMs: options.tokenTtlMs ?? 30 * 24 * 3600 * 1000,
      presenceTtlMs: options.presenceTtlMs ?? 10_000,
      codeTtlMs: options.codeTtlMs ?? 15 * 60 * 1000,
      now: options.now ?? (() => Date.now()),
    };
    this.client = { version: '1.0.2', build: 1_000_002, ...(seed.client ?? {}) };
    this.branding = {
      guild_name: normalizeName(seed.branding?.guild_name, 'Ясная Гавань'),
      product_name: normalizeName(seed.branding?.product_name, 'Corvane'),
    };
    this.uiAssets = {
      revision: 0,
      assets: [],
      assignments: [],
      defaults: [],
      ...(seed.uiAssets ?? {}),
    };
    this.uiAssetFiles = new Map(Object.entries(seed.uiAssetFiles ?? {}));
    this.requireEmailConfirmation = seed.registration?.requireEmailConfirmation ?? true;
    this.users = new Map();
    this.nextUserId = 1;
    this.sessions = new Map(); // token -> {userId, expiresAt}
    this.presence = new Map(); // token -> {userId, lastSeen}
    this.outbox = []; // {to, subject, code, sentAt}
    this.emailCodes = new Map(); // userId -> {email, code, expiresAt, purpose}
    this.resetCodes = new Map(); // userId -> {code, expiresAt}
    this.avatars = new Map(); // userId -> {type, bytes}
    for (const user of seed.users ?? []) this.addUser(user);
    // The chat's rooms and messages; routes/chat.mjs builds its state from it.
    this.chatSeed = seed.chat;
    this.noticesSeed = seed.notices;
    // Seconds a member waits before waking the same member again.
    this.wakeAlarmWaitSeconds = Number.isFinite(seed.wakeAlarmWaitSeconds) ? seed.wakeAlarmWaitSeconds : 300;
    // Voice rooms: ICE servers, the SFU address and signing pair, member_states false to leave
    // the voice states out of the members listing; routes/voice.mjs reads it.
    this.voiceSeed = seed.voice ?? {};
    this.soundsSeed = seed.sounds ?? null;
    this.linkPreviewSeed = seed.linkPreviews ?? {};
    // Seeded direct messages; routes/dm.mjs accepts them in order at start.
    this.dmSeed = seed.dm?.messages ?? [];
    // The custom emoji catalogue: [{name, file, type, text | base64, size_with_text, size_only}].
    this.emojis = Array.isArray(seed.emojis) ? seed.emojis : [];
    this.emojis.forEach((e, i) => (e.id ??= i + 1));
    // "Сердце Корвейна": finance, obligations, posts, thanks, managers; routes/infrastructure.mjs.
    this.infrastructureSeed = seed.infrastructure ?? {};
    // Storage settings and S3 keys of routes/storage.mjs ({s3_keys: "missing"} for none).
    this.storageSeed = seed.storage ?? {};
    // The account the administration panel shields as the root owner.
    this.rootOwnerUsername = typeof seed.rootOwnerUsername === 'string' ? seed.rootOwnerUsername : 'owner';
    // How long a deleted message may be restored before it goes for good.
    this.messageRestoreMs = Number.isFinite(seed.messageRestoreMs) ? seed.messageRestoreMs : 30_000;
    // Game cards and the community point's votes and announcements; routes/games.mjs and
    // routes/community-point.mjs build their state from them.
    this.gamesSeed = seed.games ?? {};
    this.communityPointSeed = seed.communityPoint ?? {};
  }

  now() {
    return this.options.now();
  }

  addUser(fields) {
    const id = Number.isInteger(fields.id) ? fields.id : this.nextUserId;
    this.nextUserId = Math.max(this.nextUserId, id + 1);
    const profile = { ...structuredClone(PROFILE_DEFAULTS) };
    for (const key of PROFILE_FIELDS) {
      if (fields[key] !== undefined) profile[key] = structuredClone(fields[key]);
    }
    profile.registered_at ??= new Date(this.now()).toISOString();
    profile.guild_passport_code ??= String(100000 + id).slice(-6);
    const user = {
      id,
      profile,
      password: hashPassword(fields.password ?? randomBytes(12).toString('hex')),
      blocked: Boolean(fields.blocked),
      pending: Boolean(fields.pending),
    };
    this.users.set(id, user);
    // A seeded picture: {type, text}; served like an uploaded avatar.
    if (fields.avatar && typeof fields.avatar.text === 'string') {
      this.avatars.set(id, { type: fields.avatar.type ?? 'image/svg+xml', bytes: Buffer.from(fields.avatar.text), version: 1 });
      profile.avatar_url = `/api/avatars/${id}?v=1`;
    }
    return user;
  }

  findByUsername(username) {
    const wanted = String(username ?? '').trim().toLowerCase();
    if (wanted === '') return null;
    for (const user of this.users.values()) {
      if (user.profile.username.toLowerCase() === wanted) return user;
    }
    return null;
  }

  usersWithEmail(email, exceptId) {
    const wanted = String(email ?? '').trim().toLowerCase();
    if (wanted === '') return [];
    return [...this.users.values()].filter(
      (u) => u.id !== exceptId && String(u.profile.email ?? '').toLowerCase() === wanted,
    );
  }

  checkPassword(user, password) {
    return passwordMatches(user?.password, password);
  }

  setPassword(user, password) {
    user.password = hashPassword(password);
  }

  issueToken(user) {
    const token = randomBytes(24).toString('base64url');
    this.sessions.set(token, { userId: user.id, expiresAt: this.now() + this.options.tokenTtlMs });
    return token;
  }

  /** The member a token belongs to, or null for an unknown or expired token. */
  userForToken(token) {
    const session = this.sessions.get(token);
    if (!session) return null;
    if (session.expiresAt <= this.now()) {
      this.sessions.delete(token);
      this.presence.delete(token);
      return null;
    }
    return this.users.get(session.userId) ?? null;
  }

  expireToken(token) {
    const session = this.sessions.get(token);
    if (session) session.expiresAt = this.now();
  }

  /** The profile as the member's own profile call answers it (with id). */
  ownProfile(user) {
    return {
      id: user.id,
      ...structuredClone(user.profile),
      ...(this.presenceOfUser?.(user.id) ?? {}),
      email_duplicate_matches: this.usersWithEmail(user.profile.email, user.id).map((u) => u.profile.username),
    };
  }

  /** The profile as any member may see it: no sign-in e-mail, no confirmation time. */
  publicProfile(user) {
    const profile = this.ownProfile(user);
    delete profile.email;
    delete profile.email_verified_at;
    profile.is_online = this.onlineUserIds().includes(user.id);
    return profile;
  }

  sendCode(user, email, purpose) {
    const code = sixDigitCode();
    const entry = { email, code, expiresAt: this.now() + this.options.codeTtlMs, purpose };
    if (purpose === 'password-reset') this.resetCodes.set(user.id, entry);
    else this.emailCodes.set(`${purpose}:${user.id}`, entry);
    this.outbox.push({ to: email, username: user.profile.username, purpose, code, sentAt: this.now() });
    return code;
  }

  /** Takes a code if it matches; a used or expired code never matches again. */
  takeCode(user, purpose, email, code) {
    const map = purpose === 'password-reset' ? this.resetCodes : this.emailCodes;
    const key = purpose === 'password-reset' ? user.id : `${purpose}:${user.id}`;
    const entry = map.get(key);
    if (!entry) return false;
    if (entry.expiresAt <= this.now()) {
      map.delete(key);
      return false;
    }
    const sameEmail = String(entry.email).toLowerCase() === String(email ?? '').trim().toLowerCase();
    if (!sameEmail || entry.code !== String(code ?? '').trim()) return false;
    map.delete(key);
    return true;
  }

  heartbeat(token, user) {
    this.presence.set(token, { userId: user.id, lastSeen: this.now() });
    (this.lastSeenAt ??= new Map()).set(user.id, this.now());
  }

  disconnect(token, user) {
    this.presence.delete(token);
    // Kept for tests: another session of the same member may still be listed for a while.
    (this.disconnects ??= []).push(user.id);
  }

  onlineUserIds() {
    const cutoff = this.now() - this.options.presenceTtlMs;
    const ids = new Set();
    for (const [token, entry] of this.presence) {
      if (entry.lastSeen < cutoff) this.presence.delete(token);
      else ids.add(entry.userId);
    }
    return [...ids].sort((a, b) => a - b);
  }

  setBranding({ guild_name, product_name }) {
    if (guild_name !== undefined) this.branding.guild_name = normalizeName(guild_name, 'Ясная Гавань');
    if (product_name !== undefined) this.branding.product_name = normalizeName(product_name, 'Corvane');
    return { ...this.branding };
  }
}
