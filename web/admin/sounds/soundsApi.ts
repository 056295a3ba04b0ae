// The sound tab's requests, the local copies in the sound library folder and a sound's bytes.
import { invoke } from '$lib/native/core';
import { readFile } from '$lib/native/plugins/fs';
import { apiPath, isOk } from '$shell/rest';
import { soundLibraryFileName, syncSoundFileToLibrary, tokenForSoundUrl } from '$voice/audio/output';
import { ADMIN_TIMEOUT_MS, authHeader, fetchWithTimeout, idPath } from '../adminApi';
import { serviceOwnUrl } from '../serviceFetch';
import { isSynthesized, normalizeArchive, normalizePresets, type SoundArchiveEntry } from './soundsModel';

export const CLIP_TIMEOUT_MS = 12_000;

async function bodyText(res: Response): Promise<string> {
  try {
    return (await res.text()).trim();
  } catch {
    return '';
  }
}

/** Fails with "<label> (<status>): <body>", or "<label> (<status>)<end>" for an empty body. */
async function ensure(res: Response, label: string, end = ''): Promise<Response> {
  if (isOk(res.status)) return res;
  const body = await bodyText(res);
  throw new Error(body ? `${label} (${res.status}): ${body}` : `${label} (${res.status})${end}`);
}

/** Fails with the answer's body, or "<label> (<status>)." when it is empty. */
async function ensureBody(res: Response, label: string): Promise<Response> {
  if (isOk(res.status)) return res;
  throw new Error((await bodyText(res)) || `${label} (${res.status}).`);
}

const jsonInit = (method: string, token: string, body?: unknown): RequestInit => ({
  method,
  headers: { ...authHeader(token), ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
  body: body === undefined ? undefined : JSON.stringify(body),
});

export async function fetchArchive(apiUrl: string, token: string): Promise<SoundArchiveEntry[]> {
  const res = await fetchWithTimeout(apiPath(apiUrl, '/api/admin/sounds'), { headers: authHeader(token) }, ADMIN_TIMEOUT_MS);
  await ensure(res, 'Не удалось загрузить звуки');
  let raw: unknown = null;
  try {
    raw = JSON.parse(await res.text());
  } catch {
    raw = null;
  }
  return normalizeArchive(raw, apiUrl);
}

export interface LibraryPort {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  readFile(path: string): Promise<Uint8Array>;
  syncSound: typeof syncSoundFileToLibrary;
}

export const hostLibrary: LibraryPort = { invoke: (cmd, args) => invoke(cmd, args ?? {}), readFile, syncSound: syncSoundFileToLibrary };

/** Copies every file sound into the sound library folder, one after another; a failure only warns. */
export async function syncSoundLibrary(list: SoundArchiveEntry[], apiUrl: string, token: string, port: LibraryPort = hostLibrary): Promise<SoundArchiveEntry[]> {
  if (list.length === 0) return list;
  try {
    await port.invoke('get_or_create_sound_library_dir');
    await port.invoke('get_sound_library_runtime_info');
  } catch (error) {
    console.warn('Не удалось подготовить локальную библиотеку звуков:', error);
  }
  const out: SoundArchiveEntry[] = [];
  for (const sound of list) {
    if (isSynthesized(sound)) {
      out.push({ ...sound, local_path: null });
      continue;
    }
    try {
      // The same copy the voice sounds play, so a member's own file of that name never stands in.
      const name = soundLibraryFileName(sound.id, sound.file_name);
      const path = await port.syncSound(sound.file_url, name, tokenForSoundUrl(sound.file_url, apiUrl, token));
      out.push({ ...sound, local_path: typeof path === 'string' && path.trim() ? path : null });
    } catch (error) {
      console.warn(`Не удалось синхронизировать звук ${sound.file_name}:`, error);
      out.push({ ...sound, local_path: null });
    }
  }
  return out;
}

/**
 * A sound's bytes: its local copy, else the service's file. A copy whose length differs from a
 * length the archive states is left for the service's file (a cut download, a file changed by hand).
 */
export async function fetchSoundClip(sound: SoundArchiveEntry, apiUrl: string, token: string, timeoutMs = CLIP_TIMEOUT_MS, port: LibraryPort = hostLibrary): Promise<Blob> {
  const type = sound.mime_type || 'audio/mpeg';
  const local = (sound.local_path ?? '').trim();
  if (local) {
    try {
      const bytes = await port.readFile(local);
      if (!sound.file_size_bytes || bytes.length === sound.file_size_bytes) return new Blob([bytes as BlobPart], { type });
      console.warn(`Локальный звук ${sound.file_name} отличается от архива: ${bytes.length} байт вместо ${sound.file_size_bytes}`);
    } catch (error) {
      console.warn(`Не удалось прочитать локальный звук ${sound.file_name}:`, error);
    }
  }
  const own = serviceOwnUrl(apiUrl, sound.file_url);
  const res = await fetchWithTimeout(sound.file_url, { headers: own ? authHeader(token) : {} }, timeoutMs);
  if (!isOk(res.status)) {
    await bodyText(res);
    throw new Error(`Не удалось подготовить звук (${res.status}).`);
  }
  return new Blob([await res.arrayBuffer()], { type });
}

export async function uploadSound(apiUrl: string, token: string, desiredName: string, file: File): Promise<void> {
  const form = new FormData();
  form.append('file_name', desiredName);
  form.append('file', file);
  const res = await fetchWithTimeout(apiPath(apiUrl, '/api/admin/sounds'), { method: 'POST', headers: authHeader(token), body: form }, ADMIN_TIMEOUT_MS);
  await ensure(res, 'Не удалось загрузить звук');
  await bodyText(res);
}

export async function deleteArchiveSoundRequest(
  apiUrl: string,
  token: string,
  id: string,
  force: boolean,
  replacements: Array<{ preset_id: string; replacement_sound_id: string }>,
): Promise<void> {
  const res = await fetchWithTimeout(apiPath(apiUrl, `/api/admin/sounds/${idPath(id)}`), jsonInit('DELETE', token, { force, replacements }), ADMIN_TIMEOUT_MS);
  await ensureBody(res, 'Не удалось удалить звук');
  await bodyText(res);
}

export async function fetchPresets(apiUrl: string, token: string) {
  const res = await fetchWithTimeout(apiPath(apiUrl, '/api/admin/sound-presets'), { headers: authHeader(token) }, ADMIN_TIMEOUT_MS);
  await ensureBody(res, 'Не удалось загрузить пресеты');
  return normalizePresets(await res.json());
}

export async function saveDefaultPresetRequest(apiUrl: string, token: string, presetId: string | null): Promise<void> {
  const res = await fetchWithTimeout(apiPath(apiUrl, '/api/admin/sound-presets/default'), jsonInit('PUT', token, { preset_id: presetId }), ADMIN_TIMEOUT_MS);
  await ensureBody(res, 'Не удалось сохранить системный пресет');
  await bodyText(res);
}

export interface PresetBody {
  name: string;
  description: string;
  bindings: Array<{ event_key: string; sound_id: string }>;
}

export async function savePresetRequest(apiUrl: string, token: string, id: string | null, body: PresetBody): Promise<void> {
  const path = id ? `/api/admin/sound-presets/${idPath(id)}` : '/api/admin/sound-presets';
  const res = await fetchWithTimeout(apiPath(apiUrl, path), jsonInit(id ? 'PUT' : 'POST', token, body), ADMIN_TIMEOUT_MS);
  await ensureBody(res, id ? 'Не удалось обновить пресет' : 'Не удалось создать пресет');
  await res.json();
}

export async function deletePresetRequest(apiUrl: string, token: string, id: string): Promise<void> {
  const res = await fetchWithTimeout(apiPath(apiUrl, `/api/admin/sound-presets/${idPath(id)}`), jsonInit('DELETE', token), ADMIN_TIMEOUT_MS);
  await ensureBody(res, 'Не удалось удалить пресет');
  await bodyText(res);
}

export async function fetchPolicy(apiUrl: string, token: string): Promise<unknown> {
  const res = await fetchWithTimeout(
    apiPath(apiUrl, `/api/admin/sound-events/policy?ts=${Date.now()}`),
    { headers: authHeader(token), cache: 'no-store' },
    ADMIN_TIMEOUT_MS,
  );
  await ensureBody(res, 'Не удалось загрузить политику звуков');
  return res.json();
}

export async function savePolicyRequest(apiUrl: string, token: string, body: unknown): Promise<unknown> {
  const res = await fetchWithTimeout(apiPath(apiUrl, '/api/admin/sound-events/policy'), jsonInit('PUT', token, body), ADMIN_TIMEOUT_MS);
  await ensureBody(res, 'Не удалось сохранить политику звуков');
  return res.json();
}
