// HTML+ embeds: the providers, turning pasted share code into an embed record, and the one rule
// that decides which addresses may be shown in a frame.
import { embedHosts, onHost, onYandexMusic, withoutWww } from './embedHosts';

export type HtmlEmbedProvider = 'youtube' | 'rutube' | 'yandex_music' | 'vk_post' | 'vk_video';

export type HtmlEmbedPayload = {
  provider: string;
  source_url: string | null;
  embed_url: string | null;
  raw_html: string;
  title: string;
  description: string;
  preview_image_url?: string | null;
  height?: number | null;
};

export type LinkPreview = {
  url?: string;
  resolved_url?: string;
  title?: string;
  description?: string;
  image_url?: string;
  site_name?: string;
  site_url?: string;
  icon_url?: string;
};

export const htmlEmbedProviders: ReadonlyArray<{ provider: HtmlEmbedProvider; label: string; hint: string }> = Object.freeze([
  { provider: 'youtube', label: 'YouTube', hint: 'Вставьте iframe или код из «Поделиться» для YouTube' },
  { provider: 'rutube', label: 'RuTube', hint: 'Вставьте iframe-код или ссылку RuTube из «Поделиться»' },
  { provider: 'yandex_music', label: 'Яндекс Музыка', hint: 'Вставьте iframe-код из «Поделиться» для Яндекс Музыки' },
  { provider: 'vk_post', label: 'VK Post', hint: 'Вставьте widget-код поста VK' },
  { provider: 'vk_video', label: 'VK Video', hint: `Вставьте iframe-код VK Video, лучше из ${embedHosts.vkVideo}` },
]);

const FRAME_PROVIDERS = new Set<string>(['youtube', 'rutube', 'yandex_music', 'vk_post', 'vk_video']);

export function providerLabel(provider: unknown): string {
  return htmlEmbedProviders.find((p) => p.provider === provider)?.label ?? 'HTML+';
}

export function providerHint(provider: unknown): string {
  return htmlEmbedProviders.find((p) => p.provider === provider)?.hint ?? '';
}

export function isFrameProvider(provider: unknown): boolean {
  return typeof provider === 'string' && FRAME_PROVIDERS.has(provider);
}

/** The description a message shows when an embed has none of its own. */
export function providerFallbackDescription(provider: unknown): string {
  switch (provider) {
    case 'youtube':
      return 'Встроенное видео YouTube';
    case 'rutube':
      return 'Встроенное видео RuTube';
    case 'yandex_music':
      return 'Встроенный плеер Яндекс Музыки';
    case 'vk_video':
      return 'Встроенное видео VK';
    case 'vk_post':
      return 'Пост VK открывается во внешнем браузере';
    default:
      return 'HTML+ вставка';
  }
}

/** The permission list of a provider's player frame in a message. */
export function messageFrameAllow(provider: unknown): string {
  return provider === 'yandex_music' || provider === 'vk_post'
    ? 'clipboard-write'
    : 'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; screen-wake-lock';
}

// ---- the frame rule ----------------------------------------------------------------------

export const VK_POST_PATH = '/embed/vk-post';

/** What every frame of the own VK post page is confined to: VK's script runs in an opaque origin. */
export const VK_POST_SANDBOX = 'allow-scripts allow-popups allow-popups-to-escape-sandbox';

function pageOrigin(): string {
  try {
    return globalThis.location?.origin ?? '';
  } catch {
    return '';
  }
}

function frameHostAllowed(provider: string, hostname: string): boolean {
  switch (provider) {
    case 'youtube':
      return [embedHosts.youtubeEmbed, embedHosts.youtubeWatch, embedHosts.youtubeBare].some((h) => onHost(hostname, h));
    case 'rutube':
      return onHost(hostname, embedHosts.rutube);
    case 'yandex_music':
      return onYandexMusic(hostname);
    case 'vk_video':
      return onHost(hostname, embedHosts.vkVideo) || onHost(hostname, embedHosts.vk);
    default:
      return false;
  }
}

/**
 * The address a frame of this provider may show, or null (then a card stands in): https on the
 * provider's host or a sub-domain of it, or for a VK post the own post page on the page's origin.
 */
export function embedFrameSrc(provider: unknown, address: unknown, origin: string = pageOrigin()): string | null {
  if (typeof provider !== 'string' || typeof address !== 'string' || address.trim() === '') return null;
  if (provider === 'vk_post') {
    if (!origin || origin === 'null') return null;
    let url: URL;
    try {
      url = new URL(address.trim(), `${origin}/`);
    } catch {
      return null;
    }
    return url.origin === origin && url.pathname === VK_POST_PATH && url.username === '' ? url.href : null;
  }
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return null;
  return frameHostAllowed(provider, url.hostname) ? url.href : null;
}

/** The sandbox a frame of this address needs ("" for the players, which run on their own origin). */
export function frameSandboxFor(src: string, origin: string = pageOrigin()): string {
  try {
    const url = new URL(src, `${origin}/`);
    return url.origin === origin && url.pathname === VK_POST_PATH ? VK_POST_SANDBOX : '';
  } catch {
    return '';
  }
}

// ---- preparation -------------------------------------------------------------------------

export type PrepareResult = { payload: HtmlEmbedPayload; error: null } | { payload: null; error: string };

function fail(error: string): PrepareResult {
  return { payload: null, error };
}

function decodeEntities(text: string): string {
  return text.replace(/&(amp|quot|#39|lt|gt);/gi, (_m, name: string) => {
    switch (name.toLowerCase()) {
      case 'amp':
        return '&';
      case 'quot':
        return '"';
      case '#39':
        return "'";
      case 'lt':
        return '<';
      default:
        return '>';
    }
  });
}

/** A valid address: absolute http(s), in its normalised form; else null. */
function validAddress(text: string): string | null {
  const t = text.trim();
  if (t === '') return null;
  try {
    const url = new URL(t);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function iframeSrc(code: string): string | null {
  const m = /<iframe\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(code);
  if (!m) return null;
  return validAddress(decodeEntities(m[1] ?? m[2] ?? ''));
}

function queryValue(text: string, name: string): string {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`[?&]${escaped}=([^&#"'>\\s]+)`, 'i').exec(text);
  if (!m) return '';
  const raw = decodeEntities(m[1]);
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

function payload(provider: string, raw: string, fields: Omit<HtmlEmbedPayload, 'provider' | 'raw_html'>): PrepareResult {
  return { payload: { provider, raw_html: raw, ...fields }, error: null };
}

function prepareYoutube(raw: string, s: string | null): PrepareResult {
  if (!s) return fail('Не удалось найти ссылку или iframe YouTube.');
  let url: URL;
  try {
    url = new URL(s);
  } catch {
    return fail('Некорректный URL YouTube.');
  }
  const segments = url.pathname.split('/').filter((x) => x !== '');
  let id = '';
  if (withoutWww(url.hostname) === withoutWww(embedHosts.youtubeShort)) id = segments[0] ?? '';
  else if (url.pathname === '/watch') id = url.searchParams.get('v') ?? '';
  else {
    const at = segments.indexOf('embed');
    if (at >= 0) id = segments[at + 1] ?? '';
  }
  id = id.trim();
  if (id === '') return fail('Не удалось определить videoId YouTube.');
  const code = encodeURIComponent(id);
  return payload('youtube', raw, {
    source_url: `https://${embedHosts.youtubeWatch}/watch?v=${code}`,
    embed_url: `https://${embedHosts.youtubeEmbed}/embed/${code}`,
    title: `YouTube · ${id}`,
    description: 'Черновик YouTube-вставки подготовлен',
  });
}

function prepareRutube(raw: string, s: string | null): PrepareResult {
  if (!s) return fail('Не удалось найти iframe-код или ссылку RuTube.');
  let url: URL;
  try {
    url = new URL(s);
  } catch {
    return fail('Некорректный URL RuTube.');
  }
  if (withoutWww(url.hostname) !== withoutWww(embedHosts.rutube)) return fail('Это не похоже на ссылку или iframe RuTube.');
  const m = /\/play\/embed\/([a-z0-9_-]+)/i.exec(url.pathname) ?? /\/video\/([a-z0-9_-]+)/i.exec(url.pathname);
  if (!m) return fail('Не удалось определить идентификатор видео RuTube.');
  const id = m[1];
  return payload('rutube', raw, {
    source_url: `https://${embedHosts.rutube}/video/${id}/`,
    embed_url: `https://${embedHosts.rutube}/play/embed/${id}/`,
    title: `RuTube · ${id}`,
    description: 'Черновик RuTube-вставки подготовлен',
  });
}

function prepareYandexMusic(raw: string, s: string | null): PrepareResult {
  if (!s) return fail('Не удалось найти iframe или ссылку Яндекс Музыки.');
  let url: URL;
  try {
    url = new URL(s);
  } catch {
    return fail('Это не похоже на embed Яндекс Музыки.');
  }
  if (!onYandexMusic(url.hostname)) return fail('Это не похоже на embed Яндекс Музыки.');
  // The player is framed over https only; the same address on http is the same player.
  url.protocol = 'https:';
  const embed = url.href;
  const track = /\/iframe\/album\/(\d+)\/track\/(\d+)/i.exec(embed) ?? /\/iframe\/#?track\/(\d+)\/(\d+)/i.exec(embed);
  const playlist = track ? null : /\/iframe\/#?playlist\/([^/?#]+)\/(\d+)/i.exec(embed);
  const base = `https://${embedHosts.yandexMusic}`;
  let source: string;
  let title = 'Яндекс Музыка';
  if (track) {
    source = `${base}/album/${track[1]}/track/${track[2]}`;
    title = `Яндекс Музыка · ${track[1]} / ${track[2]}`;
  } else if (playlist) {
    source = `${base}/users/${playlist[1]}/playlists/${playlist[2]}`;
    title = `Яндекс Музыка · playlist ${playlist[1]}/${playlist[2]}`;
  } else {
    source = validAddress(raw) ?? s;
  }
  return payload('yandex_music', raw, {
    source_url: source,
    embed_url: embed,
    title,
    description: 'Черновик вставки Яндекс Музыки подготовлен',
  });
}

function prepareVkVideo(raw: string, code: string, s: string | null): PrepareResult {
  if (!s) return fail('Не удалось найти iframe-код или ссылку VK Video.');
  let url: URL;
  try {
    url = new URL(s);
  } catch {
    return fail('Некорректный URL VK Video.');
  }
  const path = /\/video(-?\d+)_(\d+)/i.exec(url.pathname);
  const oid = queryValue(s, 'oid') || queryValue(code, 'oid') || path?.[1] || '';
  const id = queryValue(s, 'id') || queryValue(code, 'id') || path?.[2] || '';
  const hash = queryValue(s, 'hash') || queryValue(code, 'hash');
  const hd = queryValue(s, 'hd') || queryValue(code, 'hd');
  if (oid === '' || id === '') return fail('Не удалось определить oid / id для VK Video.');
  const host = withoutWww(url.hostname) === withoutWww(embedHosts.vkVideo) ? embedHosts.vkVideo : embedHosts.vk;
  let embed: string;
  // A player address is kept only where it will be framed; any other is rebuilt on VK's host.
  if (/video_ext\.php/i.test(s) && embedFrameSrc('vk_video', s) !== null) embed = s;
  else {
    const q = new URLSearchParams({ oid, id });
    if (hash) q.set('hash', hash);
    if (hd) q.set('hd', hd);
    embed = `https://${host}/video_ext.php?${q.toString()}`;
  }
  return payload('vk_video', raw, {
    source_url: validAddress(raw) ?? `https://${host}/video${oid}_${id}`,
    embed_url: embed,
    title: `VK Video · ${oid}_${id}`,
    description: hash && hd ? `Черновик VK Video · HD ${hd}` : 'Черновик VK Video подготовлен',
  });
}

function prepareVkPost(raw: string, code: string): PrepareResult {
  const m = /VK\.Widgets\.Post\(\s*(["'])[^"']*\1\s*,\s*(-?\d+)\s*,\s*(\d+)\s*,\s*(["'])([^"']*)\4/i.exec(code);
  if (!m) return fail('Не удалось найти VK.Widgets.Post(...) в коде поста.');
  const [, , owner, post, , hash] = m;
  const q = new URLSearchParams({ owner_id: owner, post_id: post, hash });
  return payload('vk_post', raw, {
    source_url: `https://${embedHosts.vk}/wall${owner}_${post}`,
    embed_url: `${VK_POST_PATH}?${q.toString()}`,
    title: `VK Post · ${owner}_${post}`,
    description: 'Черновик VK Post подготовлен',
  });
}

/** Pasted code or a link of the chosen provider as an embed record, or the member's error text. */
export function prepareHtmlEmbed(provider: string, text: string): PrepareResult {
  const raw = String(text ?? '').trim();
  if (raw === '') return fail('Вставьте код или ссылку для выбранного источника.');
  const code = decodeEntities(raw);
  const s = iframeSrc(code) ?? validAddress(raw);
  switch (provider) {
    case 'youtube':
      return prepareYoutube(raw, s);
    case 'rutube':
      return prepareRutube(raw, s);
    case 'yandex_music':
      return prepareYandexMusic(raw, s);
    case 'vk_video':
      return prepareVkVideo(raw, code, s);
    case 'vk_post':
      return prepareVkPost(raw, code);
    default:
      return fail('Источник пока не поддерживается.');
  }
}

/** Whether clipboard text looks like share code of this provider (it is then pasted for the member). */
export function clipboardMatchesProvider(provider: string, text: string): boolean {
  const t = String(text ?? '').trim().toLowerCase();
  if (t === '') return false;
  const has = (host: string) => t.includes(host.toLowerCase());
  switch (provider) {
    case 'youtube':
      return has(withoutWww(embedHosts.youtubeWatch)) || has(embedHosts.youtubeShort) || t.includes('<iframe');
    case 'rutube':
      return has(embedHosts.rutube) || t.includes('/play/embed/') || t.includes('<iframe');
    case 'yandex_music':
      return has(embedHosts.yandexMusic.replace(/\.[^.]+$/, '')) || t.includes('/iframe/');
    case 'vk_post':
      return t.includes('vk.widgets.post') || has(`${embedHosts.vk}/js/api/openapi`) || t.includes('vk_post_');
    case 'vk_video':
      return has(embedHosts.vkVideo) || t.includes('video_ext.php') || t.includes('<iframe');
    default:
      return false;
  }
}

const PASTE_KEYS = new Set(['Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'Tab', 'Escape', 'Enter', ' ', 'Spacebar']);
// By the physical key: under a Cyrillic layout Ctrl+V reports the key "м".
const PASTE_SHORTCUTS = new Set(['KeyA', 'KeyC', 'KeyV', 'KeyX', 'KeyZ', 'KeyY']);

/** The paste field takes pasted code, not typing: whether this key may act. */
export function pasteFieldKeyAllowed(e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey'>): boolean {
  if (PASTE_KEYS.has(e.key)) return true;
  if ((e.ctrlKey || e.metaKey) && PASTE_SHORTCUTS.has(e.code)) return true;
  return e.key.length !== 1;
}
