// What the customization panel reaches outside itself: the service, the stored record, the
// host's files and dialogs, and the players.
import { playPreviewBlob } from './localPreview.svelte';
import { dialog, invoke, invokeBytes } from '$lib/native';
import { getApiUrl } from '$shell/serverOrigin';
import { readText } from '$shell/storage';
import { loadSoundCustomization, saveSoundCustomization } from '../customization';
import { playSoundEvent, type SoundEventRequest } from '../soundEvents';
import { SOUND_READ_LIMIT } from './presetRuntime';

export interface CustomizationDeps {
  fetch: typeof fetch;
  origin: () => string;
  token: () => string;
  load: typeof loadSoundCustomization;
  save: typeof saveSoundCustomization;
  play: (request: SoundEventRequest) => Promise<void>;
  fileMetadata: (path: string) => Promise<{ file_name?: string; size_bytes?: number }>;
  readBytes: (path: string) => Promise<Uint8Array>;
  saveBytes: (dirPath: string, fileName: string, bytes: Uint8Array) => Promise<string>;
  soundFolder: () => Promise<string>;
  pickFiles: () => Promise<string[]>;
  confirm: (message: string) => Promise<boolean>;
  playPreview: (blob: Blob, onEnd: () => void) => Promise<() => void>;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export function defaultCustomizationDeps(): CustomizationDeps {
  return {
    fetch: (input, init) => fetch(input, init),
    origin: getApiUrl,
    token: () => readText('token').trim(),
    load: loadSoundCustomization,
    save: saveSoundCustomization,
    play: playSoundEvent,
    fileMetadata: (path) => invoke('get_local_file_metadata', { path }),
    readBytes: (path) => invokeBytes('read_local_file_bytes_for_transfer', { path, maxSizeBytes: SOUND_READ_LIMIT }),
    saveBytes: (dirPath, fileName, bytes) => invoke<string>('save_file_bytes_to_transfer_dir', { dirPath, fileName, bytes }),
    soundFolder: () => invoke<string>('get_or_create_sound_library_dir'),
    pickFiles: async () => {
      const answer = await dialog.open({ title: 'Выберите локальные звуки', multiple: true, directory: false, filters: [{ name: 'Audio', extensions: ['mp3', 'wav', 'ogg', 'm4a', 'flac'] }] });
      return (Array.isArray(answer) ? answer : answer ? [answer] : []).map(String);
    },
    confirm: (message) => dialog.confirm(message, { title: 'Corvane', kind: 'warning' }),
    playPreview: playPreviewBlob,
    log: console,
  };
}
