import { afterEach, describe, expect, it, vi } from 'vitest';
import { installInternals, removeInternals } from '$shell/testing/memoryStorage';
import { fetchSoundClip, syncSoundLibrary } from './soundsApi';
import type { SoundArchiveEntry } from './soundsModel';

const SERVICE = 'http://svc.test';
const bytes = (s: string) => [...new TextEncoder().encode(s)];

/** The host's library folder: a name already there is answered as is, like the host does. */
function hostFolder(files: Record<string, string>, served: Record<string, string>) {
  const folder = new Map(Object.entries(files).map(([k, v]) => [k, bytes(v)]));
  const fake = installInternals({
    get_or_create_sound_library_dir: '/lib',
    get_sound_library_runtime_info: {},
    sync_sound_file_to_library: (a: Record<string, unknown>) => {
      const path = `/lib/${a.fileName}`;
      if (!folder.has(path)) folder.set(path, bytes(served[String(a.url)]));
      return path;
    },
    'plugin:fs|read_file': (a: Record<string, unknown>) => {
      const got = folder.get(String(a.path));
      if (!got) throw `No such file or directory: ${a.path}`;
      return got;
    },
  });
  return { fake, folder };
}

const entry = (over: Partial<SoundArchiveEntry>): SoundArchiveEntry => ({
  id: 'snd-7',
  file_name: 'ping.mp3',
  original_name: '',
  file_url: `${SERVICE}/files/sounds/ping.mp3`,
  mime_type: 'audio/mpeg',
  file_size_bytes: 4,
  created_at: '',
  local_path: null,
  ...over,
});

afterEach(() => {
  removeInternals();
  vi.restoreAllMocks();
});

describe('the admin tab and the sound library', () => {
  it('keeps the voice sounds\u2019 copy "<id>-<name>", so a member\u2019s own file of that name never plays instead', async () => {
    const { fake } = hostFolder(
      { '/lib/ping.mp3': 'MINE' },
      { [`${SERVICE}/files/sounds/ping.mp3`]: 'SVC!', 'https://cdn.example/b.ogg': 'CDN!' },
    );
    const list = [entry({}), entry({ id: 'snd-8', file_name: 'b.ogg', file_url: 'https://cdn.example/b.ogg' }), entry({ id: 'x', file_url: 'experimental://x' })];
    const synced = await syncSoundLibrary(list, SERVICE, 'tok');
    const syncs = fake.calls.filter((c) => c.cmd === 'sync_sound_file_to_library').map((c) => c.args);
    expect(syncs).toEqual([
      { url: `${SERVICE}/files/sounds/ping.mp3`, fileName: 'snd-7-ping.mp3', authToken: 'tok' },
      { url: 'https://cdn.example/b.ogg', fileName: 'snd-8-b.ogg', authToken: null },
    ]);
    expect(synced.map((s) => s.local_path)).toEqual(['/lib/snd-7-ping.mp3', '/lib/snd-8-b.ogg', null]);
    const clip = await fetchSoundClip(synced[0], SERVICE, 'tok');
    expect(await clip.text()).toBe('SVC!');
  });

  it.each([
    { name: 'a copy of the stated length is played', size: 4, from: 'copy' },
    { name: 'a copy of another length gives way to the service file', size: 5, from: 'service' },
    { name: 'with no stated length the copy is played', size: 0, from: 'copy' },
  ])('$name', async ({ size, from }) => {
    hostFolder({ '/lib/snd-7-ping.mp3': 'COPY' }, {});
    const fetch = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('SERVICE'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const clip = await fetchSoundClip(entry({ file_size_bytes: size, local_path: '/lib/snd-7-ping.mp3' }), SERVICE, 'tok');
    expect(await clip.text()).toBe(from === 'copy' ? 'COPY' : 'SERVICE');
    expect(fetch).toHaveBeenCalledTimes(from === 'copy' ? 0 : 1);
  });
});
