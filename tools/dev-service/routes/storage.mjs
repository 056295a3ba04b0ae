// The owner's storage settings and the S3 self-test against an S3-like object store inside this
// double (no outside traffic). The keys are made at start unless the seed says they are missing;
// no answer ever carries key material.
import { createHmac, randomBytes } from 'node:crypto';
import { HttpError } from '../lib/http.mjs';

const TEXT = { textErrors: true };
const BOOLEANS = ['chat_voice_messages_s3_enabled', 'chat_images_s3_enabled', 'chat_documents_s3_enabled', 'chat_other_attachments_s3_enabled'];
const LIMITS = [4, 6, 8].map((g) => g * 1024 ** 3);
const THRESHOLDS = [80, 90, 95];

/** An object store keyed by bucket and name; every call is signed with the secret it was given. */
export class ObjectStore {
  constructor(keys) {
    this.keys = keys; // {accessKeyId, secret} or null
    this.objects = new Map();
  }
  sign(secret, method, key) {
    return createHmac('sha256', secret).update(`${method}\n${key}`).digest('hex');
  }
  check(accessKeyId, signature, method, key) {
    if (!this.keys || accessKeyId !== this.keys.accessKeyId || signature !== this.sign(this.keys.secret, method, key)) {
      throw new HttpError(502, 'S3 отклонил подпись запроса');
    }
  }
  put(auth, key, bytes) {
    this.check(auth.accessKeyId, this.sign(auth.secret, 'PUT', key), 'PUT', key);
    this.objects.set(key, Buffer.from(bytes));
  }
  get(auth, key) {
    this.check(auth.accessKeyId, this.sign(auth.secret, 'GET', key), 'GET', key);
    return this.objects.get(key) ?? null;
  }
  delete(auth, key) {
    this.check(auth.accessKeyId, this.sign(auth.secret, 'DELETE', key), 'DELETE', key);
    this.objects.delete(key);
  }
}

export function register({ router, state }) {
  const seed = state.storageSeed ?? {};
  const keys = seed.s3_keys === 'missing' ? null : { accessKeyId: `DEV${randomBytes(6).toString('hex').toUpperCase()}`, secret: randomBytes(24).toString('base64url') };
  const store = (state.objectStore ??= new ObjectStore(keys));
  const settings = (state.storageSettings ??= {
    storage_mode: 'hybrid',
    s3_endpoint: 'dev-service://object-store',
    s3_region: 'ru-dev-1',
    s3_bucket: 'corvane-chat',
    local_chat_files_limit_bytes: LIMITS[0],
    local_chat_files_s3_threshold_percent: 90,
    chat_voice_messages_s3_enabled: true,
    chat_images_s3_enabled: false,
    chat_documents_s3_enabled: false,
    chat_other_attachments_s3_enabled: false,
    local_chat_files_usage_bytes: 1_610_612_736,
    ...(seed.settings ?? {}),
  });
  const view = () => {
    const inS3 = [...store.objects.keys()].filter((k) => k.startsWith(`${settings.s3_bucket}/chat/`));
    return {
      ...settings,
      s3_configured: keys !== null,
      s3_chat_files_usage_bytes: inS3.reduce((sum, k) => sum + store.objects.get(k).length, 0),
      s3_chat_files_count: inS3.length,
      local_chat_files_usage_percent: (settings.local_chat_files_usage_bytes / settings.local_chat_files_limit_bytes) * 100,
    };
  };

  router.get('/api/admin/storage-settings', view, { auth: 'super-admin', ...TEXT });

  router.put('/api/admin/storage-settings', ({ body }) => {
    const known = [...BOOLEANS, 'local_chat_files_limit_bytes', 'local_chat_files_s3_threshold_percent'];
    const unknown = Object.keys(body).filter((k) => !known.includes(k));
    if (unknown.length) throw new HttpError(422, `Неизвестные поля: ${unknown.join(', ')}`);
    for (const key of BOOLEANS) if (key in body && typeof body[key] !== 'boolean') throw new HttpError(422, `${key}: true или false`);
    if ('local_chat_files_limit_bytes' in body && !LIMITS.includes(body.local_chat_files_limit_bytes)) throw new HttpError(422, 'Лимит: 4, 6 или 8 ГБ');
    if ('local_chat_files_s3_threshold_percent' in body && !THRESHOLDS.includes(body.local_chat_files_s3_threshold_percent)) throw new HttpError(422, 'Порог: 80, 90 или 95');
    Object.assign(settings, body);
    return view();
  }, { auth: 'super-admin', ...TEXT });

  router.post('/api/admin/storage/s3-smoke', () => {
    if (!keys) throw new HttpError(502, 'Ключи S3 не заданы на сервере');
    const key = `${settings.s3_bucket}/smoke/${Date.now()}-${randomBytes(4).toString('hex')}`;
    const probe = randomBytes(32);
    store.put(keys, key, probe);
    const back = store.get(keys, key);
    store.delete(keys, key);
    if (!back || !back.equals(probe)) throw new HttpError(502, 'S3 вернул не те данные');
    return { message: `S3 доступен: запись, чтение и удаление в bucket ${settings.s3_bucket} прошли.` };
  }, { auth: 'super-admin', ...TEXT });
}
