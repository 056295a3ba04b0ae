// The administration panel's sound paths: the archive (uploads, deletion with replacements), the
// presets with their default and the event policy. Admins and up read; changes are the owner's.
// Every change drops a replaced runtime profile, so the profile follows the archive again.
import { HttpError, readBody } from '../lib/http.mjs';
import { filePart } from '../chat/multipart.mjs';
import { SOUND_EVENT_KEYS } from './sounds.mjs';

const READ = { auth: 'admin', textErrors: true };
const OWNER = { auth: 'super-admin', textErrors: true };
const MAX_SOUND_BYTES = 20 * 1024 * 1024;
const NAME_MAX = 100;

const synthesized = (sound) => sound.file_url.startsWith('experimental://');
const folded = (text) => String(text ?? '').trim().toLowerCase();
const wholePercent = (v) => Number.isInteger(v) && v >= 0 && v <= 100;

export function register({ router, state }) {
  const s = () => state.sounds;
  const store = () => s().store;
  const changed = () => s().changed();

  const presetView = (p) => ({ ...p, bindings: p.bindings.map((b) => ({ ...b })) });
  const presetList = () => ({ presets: store().presets.map(presetView), default_preset_id: store().defaultId || null });
  const findPreset = (id) => {
    const p = store().presets.find((x) => x.id === id);
    if (!p) throw new HttpError(404, 'Пресет не найден');
    return p;
  };

  router.get('/api/admin/sounds', () => s().archive(), READ);

  router.post('/api/admin/sounds', async ({ req, user }) => {
    const raw = await readBody(req, MAX_SOUND_BYTES + 64 * 1024);
    const type = req.headers['content-type'];
    const name = filePart(type, raw, 'file_name')?.bytes.toString('utf8').trim() ?? '';
    const file = filePart(type, raw, 'file');
    if (!name) throw new HttpError(422, 'Укажите имя файла');
    if ([...name].length > NAME_MAX) throw new HttpError(422, 'Имя файла длиннее 100 символов');
    if (!file) throw new HttpError(400, 'Нет файла в поле file');
    if (!file.type.startsWith('audio/')) throw new HttpError(415, 'Допустимы только звуковые файлы');
    if (file.bytes.length > MAX_SOUND_BYTES) throw new HttpError(413, 'Файл звука слишком большой');
    if (s().archive().some((a) => folded(a.file_name) === folded(name))) throw new HttpError(409, `Файл «${name}» уже есть в архиве`);
    const st = store();
    const entry = {
      id: `upload-${st.nextId++}`,
      file_name: name,
      original_name: file.filename,
      file_url: `/api/sounds/files/${encodeURIComponent(name)}`,
      mime_type: file.type,
      file_size_bytes: file.bytes.length,
      created_at: new Date(state.now()).toISOString(),
      created_by: user.profile.username,
    };
    st.files.set(name, { bytes: Buffer.from(file.bytes), type: file.type });
    st.archive.push(entry);
    changed();
    return entry;
  }, { ...OWNER, raw: true });

  router.delete('/api/admin/sounds/:id', async ({ params, req }) => {
    const raw = await readBody(req);
    let body = {};
    try {
      body = raw.length ? JSON.parse(raw.toString('utf8')) : {};
    } catch {
      throw new HttpError(400, 'Тело запроса: JSON');
    }
    const st = store();
    const sound = s().asset(params.id);
    if (!sound) throw new HttpError(404, 'Звук не найден');
    if (synthesized(sound)) throw new HttpError(400, 'Синтезированный звук удалить нельзя');
    const force = body?.force === true;
    const replacements = new Map();
    for (const r of Array.isArray(body?.replacements) ? body.replacements : []) {
      const target = s().asset(r?.replacement_sound_id);
      if (!target || target.id === sound.id) throw new HttpError(422, 'Неизвестный звук для замены');
      replacements.set(String(r?.preset_id), target.id);
    }
    const users = st.presets.filter((p) => p.bindings.some((b) => b.sound_id === sound.id));
    if (!force) {
      const missing = users.find((p) => !replacements.has(p.id));
      if (missing) throw new HttpError(409, `Звук используется в пресете «${missing.name}»: выберите замену`);
    }
    for (const p of users) {
      p.bindings = force
        ? p.bindings.filter((b) => b.sound_id !== sound.id)
        : p.bindings.map((b) => (b.sound_id === sound.id ? { ...b, sound_id: replacements.get(p.id) } : b));
    }
    st.archive.splice(st.archive.indexOf(sound), 1);
    st.files.delete(sound.file_name);
    changed();
  }, { ...OWNER, raw: true });

  // ---- presets ----

  router.get('/api/admin/sound-presets', () => presetList(), READ);

  router.put('/api/admin/sound-presets/default', ({ body }) => {
    const id = body.preset_id;
    if (id !== null && typeof id !== 'string') throw new HttpError(422, 'preset_id: текст или null');
    if (id) findPreset(id);
    store().defaultId = id ?? '';
    changed();
    return presetList();
  }, OWNER);

  const readPreset = (body, exceptId) => {
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!name) throw new HttpError(422, 'Укажите название пресета');
    if ([...name].length > NAME_MAX) throw new HttpError(422, 'Название пресета длиннее 100 символов');
    if (store().presets.some((p) => p.id !== exceptId && folded(p.name) === folded(name))) throw new HttpError(409, 'Пресет с таким названием уже существует');
    const description = typeof body.description === 'string' ? body.description.trim() : '';
    if (!Array.isArray(body.bindings)) throw new HttpError(422, 'bindings: список');
    const seen = new Set();
    const bindings = body.bindings.map((b) => {
      const key = typeof b?.event_key === 'string' ? b.event_key.trim() : '';
      if (!SOUND_EVENT_KEYS.includes(key)) throw new HttpError(422, `Неизвестное событие: ${key}`);
      if (seen.has(key)) throw new HttpError(422, `Событие ${key} указано дважды`);
      seen.add(key);
      if (!s().asset(b?.sound_id)) throw new HttpError(422, `Неизвестный звук: ${b?.sound_id}`);
      return { event_key: key, sound_id: String(b.sound_id) };
    });
    return { name, description, bindings };
  };

  router.post('/api/admin/sound-presets', ({ body }) => {
    const st = store();
    const preset = { id: `preset-${st.nextId++}`, ...readPreset(body, null), created_at: new Date(state.now()).toISOString() };
    st.presets.push(preset);
    changed();
    return presetView(preset);
  }, OWNER);

  router.put('/api/admin/sound-presets/:id', ({ params, body }) => {
    const preset = findPreset(params.id);
    Object.assign(preset, readPreset(body, preset.id));
    changed();
    return presetView(preset);
  }, OWNER);

  router.delete('/api/admin/sound-presets/:id', ({ params }) => {
    const preset = findPreset(params.id);
    if (preset.id === store().defaultId) throw new HttpError(409, 'Нельзя удалить системный пресет по умолчанию');
    store().presets.splice(store().presets.indexOf(preset), 1);
    changed();
  }, OWNER);

  // ---- the event policy ----

  router.get('/api/admin/sound-events/policy', () => s().policy(), READ);

  router.put('/api/admin/sound-events/policy', ({ body }) => {
    if (!wholePercent(body.interrupt_threshold)) throw new HttpError(422, 'interrupt_threshold: целое от 0 до 100');
    if (!Array.isArray(body.event_priorities)) throw new HttpError(422, 'event_priorities: список');
    const next = new Map();
    for (const entry of body.event_priorities) {
      const key = typeof entry?.event_key === 'string' ? entry.event_key : '';
      if (!SOUND_EVENT_KEYS.includes(key)) throw new HttpError(422, `Неизвестное событие: ${key}`);
      if (!wholePercent(entry.priority)) throw new HttpError(422, `Приоритет ${key}: целое от 0 до 100`);
      next.set(key, entry.priority);
    }
    const absent = SOUND_EVENT_KEYS.find((k) => !next.has(k));
    if (absent) throw new HttpError(422, `Нет приоритета события ${absent}`);
    store().threshold = body.interrupt_threshold;
    store().priorities = new Map(SOUND_EVENT_KEYS.map((k) => [k, next.get(k)]));
    changed();
    return s().policy();
  }, OWNER);
}
