// The service's sound configuration: the runtime profile every window reads, the sound files it
// names (drawn as tones at start) and the control path that replaces the profile.
import { HttpError } from '../lib/http.mjs';
import { toneWav } from '../lib/wav.mjs';

const DEFAULT_SOUNDS = {
  assets: [
    { id: 'snd-send', file_name: 'send.wav', original_name: 'Отправка', notes: [{ freq: 880, ms: 90 }, { freq: 1320, ms: 110 }] },
    { id: 'snd-receive', file_name: 'receive.wav', original_name: 'Входящее', notes: [{ freq: 660, ms: 120 }, { freq: 990, ms: 160 }] },
    { id: 'snd-alert', file_name: 'alert.wav', original_name: 'Тревога', notes: [{ freq: 440, ms: 250 }, { freq: 0, ms: 60 }, { freq: 440, ms: 250 }] },
    { id: 'snd-long', file_name: 'long.wav', original_name: 'Долгий', notes: [{ freq: 523.25, ms: 2500 }] },
    { id: 'experimental_message_receive', file_name: 'experimental', original_name: 'Синтезатор', file_url: 'experimental://message_receive' },
  ],
  bindings: { message_send: 'snd-send', message_receive: 'snd-receive', direct_message_received: 'snd-receive', admin_notice: 'snd-alert', wake_alarm: 'snd-long', room_enter: 'snd-receive' },
  presets: [
    { id: 'srv-classic', name: 'Классика', is_default: true, bindings: { message_send: 'snd-send', message_receive: 'snd-receive', admin_notice: 'snd-alert' } },
    { id: 'srv-quiet', name: 'Тихий', is_default: false, bindings: { message_receive: 'experimental_message_receive' } },
  ],
  priorities: { message_send: 10, message_receive: 10, direct_message_received: 40, admin_notice: 70, wake_alarm: 100 },
  interrupt_threshold: 30,
};

export function register({ router, state }) {
  const seed = state.soundsSeed ?? DEFAULT_SOUNDS;
  const files = new Map();
  const assets = (seed.assets ?? []).map((a) => {
    if (!a.file_url) files.set(a.file_name, toneWav(a.notes ?? [{ freq: 440, ms: 200 }]));
    return {
      id: a.id,
      file_name: a.file_name,
      original_name: a.original_name ?? a.file_name,
      file_url: a.file_url ?? `/api/sounds/files/${encodeURIComponent(a.file_name)}`,
      mime_type: a.file_url ? null : 'audio/wav',
      file_size_bytes: files.get(a.file_name)?.length ?? 0,
      created_at: '2026-01-01T00:00:00.000Z',
      created_by: 'owner',
    };
  });
  const asset = (id) => assets.find((a) => a.id === id) ?? null;
  const bindings = (map) => Object.entries(map ?? {}).map(([event_key, id]) => ({ event_key, sound: asset(id) }));
  const presets = seed.presets ?? [];
  const defaultPreset = presets.find((p) => p.is_default) ?? presets[0] ?? null;
  let profile = {
    default_preset_id: defaultPreset?.id ?? '',
    default_preset_name: defaultPreset?.name ?? '',
    sound_assets: assets,
    bindings: bindings(seed.bindings),
    presets: presets.map((p) => ({ id: p.id, name: p.name, is_default: Boolean(p.is_default), bindings: bindings(p.bindings) })),
    event_priorities: Object.entries(seed.priorities ?? {}).map(([event_key, priority]) => ({ event_key, priority })),
    interrupt_threshold: seed.interrupt_threshold ?? 30,
  };
  const downloads = [];
  state.sounds = { downloads, profile: () => profile };

  router.get('/api/sounds/runtime-profile', () => profile, { auth: true });
  router.get('/api/sounds/files/:name', ({ params, res, user, req }) => {
    const bytes = files.get(params.name);
    downloads.push({ name: params.name, user_id: String(user.id), authorized: Boolean(req.headers.authorization) });
    if (!bytes) throw new HttpError(404, 'Звук не найден');
    res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': bytes.length });
    res.end(bytes);
  }, { auth: true });
  // Replaces the whole profile (what an administrator's change leads to); the files stay.
  router.post('/__dev/sounds/profile', ({ body }) => {
    if (!body || typeof body.profile !== 'object' || body.profile === null) throw new HttpError(422, 'profile: объект профиля');
    profile = body.profile;
    return profile;
  });
  router.get('/__dev/sounds/downloads', () => downloads);
}
