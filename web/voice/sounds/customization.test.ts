import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { access, readFile, rename, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  CUSTOMIZATION_FILE_NAME,
  loadSoundCustomization,
  normalizeSoundCustomization,
  resolveUserSoundChoice,
  saveSoundCustomization,
  useSoundFolder,
  hostSoundFolder,
  type SoundFolderPort,
} from './customization';

let dir: string;
let file: string;
let writes: string[];
let failRead: Error | null;

// The file operations of the host, done by node on a real temporary folder.
function folderPort(): SoundFolderPort {
  return {
    folder: async () => dir,
    join: async (folder, name) => join(folder, name),
    exists: (p) => access(p).then(() => true, () => false),
    readText: async (p) => {
      if (failRead) throw failRead;
      return readFile(p, 'utf8');
    },
    writeText: async (p, data) => {
      writes.push(p);
      await new Promise((r) => setTimeout(r, 2));
      await writeFile(p, data, 'utf8');
    },
    rename: (from, to) => rename(from, to),
  };
}

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), 'cv-sounds-'));
  file = join(dir, CUSTOMIZATION_FILE_NAME);
  writes = [];
  failRead = null;
  useSoundFolder(folderPort());
});
afterEach(() => {
  useSoundFolder(hostSoundFolder);
  rmSync(dir, { recursive: true, force: true });
});

const stored = () => JSON.parse(readFileSync(file, 'utf8'));

describe('the file on disk', () => {
  it('a missing file is created fresh: server scope, the default preset, every volume 100', async () => {
    const record = await loadSoundCustomization(true);
    expect(stored()).toEqual(record);
    expect(record).toMatchObject({ schemaVersion: 3, activePresetScope: 'server', activePresetId: 'preset-default', activeServerPresetId: null, localSounds: [] });
    expect(record.presets.map((p) => p.name)).toEqual(['По умолчанию']);
    expect(Object.values(record.serverEventVolumes)).toEqual(Array(17).fill(100));
    expect(readFileSync(file, 'utf8')).toContain('\n  "schemaVersion": 3,');
    // written whole under another name, then moved over the file
    expect(writes).toHaveLength(1);
    expect(writes[0]).not.toBe(file);
    expect(readdirSync(dir)).toEqual([CUSTOMIZATION_FILE_NAME]);
  });

  it('a file that is not JSON is kept aside and replaced by the fresh record', async () => {
    writeFileSync(file, '{"schemaVersion": 3, "presets": [');
    const record = await loadSoundCustomization(true);
    expect(record.activePresetScope).toBe('server');
    const names = readdirSync(dir).sort();
    expect(names).toHaveLength(2);
    expect(names[1]).toMatch(/^user_sound_customization\.json\.broken-\d+$/);
    expect(readFileSync(join(dir, names[1]), 'utf8')).toBe('{"schemaVersion": 3, "presets": [');
  });

  it('a file that cannot be read just now is answered fresh and left as it is', async () => {
    writeFileSync(file, JSON.stringify({ activePresetScope: 'mute' }));
    failRead = new Error('EBUSY');
    const record = await loadSoundCustomization(true);
    expect(record.activePresetScope).toBe('server');
    expect(writes).toEqual([]);
    expect(JSON.parse(readFileSync(file, 'utf8'))).toEqual({ activePresetScope: 'mute' });
  });

  it('saves of one window run in turn and a burst ends on its newest record', async () => {
    const base = await loadSoundCustomization(true);
    writes = [];
    const save = (v: number) => saveSoundCustomization({ ...base, serverEventVolumes: { ...base.serverEventVolumes, message_send: v } });
    const first = save(10);
    while (writes.length === 0) await new Promise((r) => setTimeout(r, 1));
    const results = await Promise.all([first, ...[20, 30, 40, 50].map(save)]);
    expect(results.map((r) => r.serverEventVolumes.message_send)).toEqual([10, 50, 50, 50, 50]);
    expect(writes).toHaveLength(2);
    expect(stored().serverEventVolumes.message_send).toBe(50);
    expect((await loadSoundCustomization()).serverEventVolumes.message_send).toBe(50);
  });

  it('the runtime reads the file afresh for every event', async () => {
    await loadSoundCustomization(true);
    writeFileSync(file, JSON.stringify({ activePresetScope: 'mute', serverEventVolumes: { message_send: 40 } }));
    expect(await resolveUserSoundChoice('message_send')).toMatchObject({ mode: 'mute', presetScope: 'mute', volumePercent: 40 });
    expect(await resolveUserSoundChoice('  ')).toBeNull();
  });
});

describe('normalisation', () => {
  it('schema 1 with a preset without bindings reads as schema 3 with 17 system bindings', () => {
    const r = normalizeSoundCustomization({ schemaVersion: 1, activePresetId: 'p1', presets: [{ id: 'p1', name: ' Мой ' }] });
    expect(r.schemaVersion).toBe(3);
    expect(r.activePresetScope).toBe('local');
    expect(r.presets[0].name).toBe('Мой');
    expect(r.presets[0].bindings).toHaveLength(17);
    expect(r.presets[0].bindings.every((b) => b.mode === 'system' && b.systemSoundId === null)).toBe(true);
  });

  it.each([
    [{ eventKey: 'message_send', mode: 'LOCAL', localSoundId: '  s1 ', systemSoundId: 'x' }, { mode: 'local', localSoundId: 's1', systemSoundId: null }],
    [{ eventKey: 'message_send', mode: 'loud', systemSoundId: ' 7 ' }, { mode: 'system', localSoundId: null, systemSoundId: '7' }],
    [{ eventKey: 'message_send', mode: 'mute', localSoundId: 's1' }, { mode: 'mute', localSoundId: null, systemSoundId: null }],
  ])('binding %j reads as %j', (binding, expected) => {
    const r = normalizeSoundCustomization({ presets: [{ id: 'p', bindings: [binding, { eventKey: 'not_in_catalogue', mode: 'mute' }] }] });
    expect(r.presets[0].bindings[0]).toEqual({ eventKey: 'message_send', ...expected });
    expect(r.presets[0].bindings.map((b) => b.eventKey)).not.toContain('not_in_catalogue');
  });

  it.each([
    [' SERVER ', 'server'],
    ['Mute', 'mute'],
    ['personal', 'local'],
    [undefined, 'local'],
  ])('scope %j reads as %j', (scope, expected) => {
    expect(normalizeSoundCustomization({ activePresetScope: scope }).activePresetScope).toBe(expected);
  });

  it.each([
    [140, 100],
    [-3, 0],
    [49.6, 50],
    ['70', 70],
    ['громко', 100],
    [null, 0],
    [undefined, 100],
  ])('volume %j reads as %j', (v, expected) => {
    const r = normalizeSoundCustomization({ serverEventVolumes: { message_send: v, extra_key: 5 } });
    expect(r.serverEventVolumes.message_send).toBe(expected);
    expect(r.serverEventVolumes).not.toHaveProperty('extra_key');
  });

  it('local sounds without id, path or file name are dropped; a stale active id falls back to the first preset', () => {
    const r = normalizeSoundCustomization({
      activePresetId: 'gone',
      presets: [{ id: 'a' }, {}],
      localSounds: [{ id: 's', fileName: 'a.wav', localPath: '/x/a.wav', sizeBytes: 'x' }, { id: 't', fileName: 'b.wav' }],
    });
    expect(r.activePresetId).toBe('a');
    expect(r.presets[1].name).toBe('Персональный пресет 2');
    expect(r.localSounds).toEqual([expect.objectContaining({ id: 's', name: 'a.wav', mimeType: 'audio/mpeg', sizeBytes: 0 })]);
  });

  it('a local preset\'s choice: binding, local sound and volume; keys outside the catalogue at 100', async () => {
    writeFileSync(
      file,
      JSON.stringify({
        activePresetScope: 'local',
        activePresetId: 'p',
        presets: [{ id: 'p', bindings: [{ eventKey: 'message_receive', mode: 'local', localSoundId: 's' }], eventVolumes: { message_receive: 30 } }],
        localSounds: [{ id: 's', fileName: 'a.wav', localPath: '/x/a.wav' }],
      }),
    );
    expect(await resolveUserSoundChoice('message_receive')).toMatchObject({ mode: 'local', presetScope: 'local', volumePercent: 30, localSound: { id: 's' } });
    expect(await resolveUserSoundChoice('boss_sees_you')).toMatchObject({ mode: 'system', systemSoundId: null, volumePercent: 100 });
  });
});
