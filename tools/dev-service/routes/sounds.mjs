// The service's sound configuration: the archive of sound files (drawn as tones at start), the
// presets with their default, the event policy, and the runtime profile every window reads, which
// is built from them on each request. The administrators' paths live in admin-sounds.mjs.
import { HttpError } from '../lib/http.mjs';
import { toneWav } from '../lib/wav.mjs';

/** The 17 catalogue events and the two of the panel's own: the keys presets and the policy know. */
export const SOUND_EVENT_KEYS = Object.freeze([
  'message_send', 'message_receive', 'direct_message_received', 'register_user', 'room_enter', 'room_leave',
  'room_member_moved', 'role_change', 'delete_user', 'admin_notice', 'room_create', 'room_delete', 'room_update',
  'broadcast', 'birthday_greeting', 'voice_isolation_vote_opened', 'voice_isolation_applied_to_me',
  'boss_sees_you', 'wake_alarm',
]);

const DEFAULT_SOUNDS = {
  assets: [
    { id: '1', file_name: 'ping.wav', original_name: 'Колокольчик', notes: [{ freq: 880, ms: 250 }] },
    { id: '2', file_name: 'horn.wav', original_name: '', notes: [{ freq: 440, ms: 300 }] },
    { id: 'snd-send', file_name: 'send.wav', original_name: 'Отправка', notes: [{ freq: 880, ms: 90 }, { freq: 1320, ms: 110 }] },
    { id: 'snd-receive', file_name: 'receive.wav', original_name: 'Входящее', notes: [{ freq: 660, ms: 120 }, { freq: 990, ms: 160 }] },
    { id: 'snd-alert', file_name: 'alert.wav', original_name: 'Тревога', notes: [{ freq: 440, ms: 250 }, { freq: 0, ms: 60 }, { freq: 440, ms: 250 }] },
    { id: 'snd-long', file_name: 'long.wav', original_name: 'Долгий', notes: [{ freq: 523.25, ms: 2500 }] },
    { id: 'experimental_message_receive', file_name: 'experimental', original_name: 'Синтезатор', file_url: 'experimental://message_receive' },
    { id: 'experimental_message_send', file_name: 'experimental-send', original_name: 'Синтезатор отправки', file_url: 'experimental://message_send' },
  ],
  presets: [
    {
      id: 'srv-classic',
      name: 'Классика',
      description: 'Основной набор',
      is_default: true,
      bindings: { message_send: 'snd-send', message_receive: 'snd-receive', direct_message_received: 'snd-receive', admin_notice: 'snd-alert', wake_alarm: 'snd-long', room_enter: 'snd-receive' },
    },
    { id: 'srv-quiet', name: 'Тихий', is_default: false, bindings: { message_receive: 'experimental_message_receive' } },
  ],
  priorities: { message_send: 10, message_receive: 10, direct_message_received: 40, admin_notice: 70, wake_alarm: 100 },
  interrupt_threshold: 30,
};

export function register({ router, state }) {
  const seed = state.soundsSeed ?? DEFAULT_SOUNDS;
  const created = '2026-01-01T00:00:00.000Z';
  const files = new Map(); // file_name -> {bytes, type}
  const archive = (seed.assets ?? []).map((a) => {
    if (!a.file_url) files.set(a.file_name, { bytes: toneWav(a.notes ?? [{ freq: 440, ms: 200 }]), type: 'audio/wav' });
    return {
      id: String(a.id),
      file_name: a.file_name,
      original_name: a.original_name ?? a.file_name,
      file_url: a.file_url ?? `/api/sounds/files/${encodeURIComponent(a.file_name)}`,
      mime_type: a.file_url ? null : 'audio/wav',
      file_size_bytes: files.get(a.file_name)?.bytes.length ?? 0,
      created_at: created,
      created_by: 'owner',
    };
  });
  const presets = (seed.presets ?? []).map((p) => ({
    id: p.id,
    name: p.name,
    description: p.description ?? '',
    bindings: Object.entries(p.bindings ?? {}).map(([event_key, sound_id]) => ({ event_key, sound_id })),
    created_at: created,
  }));
  const store = {
    archive,
    files,
    presets,
    defaultId: (seed.presets ?? []).find((p) => p.is_default)?.id ?? '',
    threshold: seed.interrupt_threshold ?? 30,
    priorities: new Map(Object.entries(seed.priorities ?? {})),
    nextId: 1,
  };
  const asset = (id) => archive.find((a) => a.id === String(id)) ?? null;
  const withSounds = (bindings) => bindings.map((b) => ({ event_key: b.event_key, sound: asset(b.sound_id) })).filter((b) => b.sound);
  const policy = () => ({
    interrupt_threshold: store.threshold,
    event_priorities: [...store.priorities].map(([event_key, priority]) => ({ event_key, priority })),
  });
  const built = () => {
    const preset = presets.find((p) => p.id === store.defaultId) ?? null;
    return {
      default_preset_id: preset?.id ?? '',
      default_preset_name: preset?.name ?? '',
      sound_assets: archive,
      bindings: withSounds(preset?.bindings ?? []),
      presets: presets.map((p) => ({ id: p.id, name: p.name, is_default: p.id === store.defaultId, bindings: withSounds(p.bindings) })),
      ...policy(),
    };
  };
  // A profile set through the control path stands until the next administrator's change.
  let replaced = null;
  const downloads = [];
  state.sounds = {
    downloads,
    store,
    archive: () => archive,
    asset,
    policy,
    profile: () => replaced ?? built(),
    changed: () => {
      replaced = null;
    },
  };

  router.get('/api/sounds/runtime-profile', () => state.sounds.profile(), { auth: true });
  router.get('/api/sounds/files/:name', ({ params, res, user, req }) => {
    const file = files.get(params.name);
    downloads.push({ name: params.name, user_id: String(user.id), authorized: Boolean(req.headers.authorization) });
    if (!file) throw new HttpError(404, 'Звук не найден');
    res.writeHead(200, { 'Content-Type': file.type, 'Content-Length': file.bytes.length });
    res.end(file.bytes);
  }, { auth: true });
  // Replaces the whole profile (what an administrator's change leads to); the files stay.
  router.post('/__dev/sounds/profile', ({ body }) => {
    if (!body || typeof body.profile !== 'object' || body.profile === null) throw new HttpError(422, 'profile: объект профиля');
    replaced = body.profile;
    return replaced;
  });
  router.get('/__dev/sounds/downloads', () => downloads);
}
