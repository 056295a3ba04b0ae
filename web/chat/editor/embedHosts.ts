// The outside hosts that embeds and link rules know. They are build settings, the same ones the
// page policy names, so a frame this code accepts is one the policy lets load.

const settings: Record<string, string> = typeof __CORVANE_HOSTS__ === 'object' && __CORVANE_HOSTS__ ? __CORVANE_HOSTS__ : {};

function host(name: string, fallback: string): string {
  return (settings[name] ?? fallback).trim().toLowerCase();
}

export const embedHosts = Object.freeze({
  youtubeWatch: host('CORVANE_CSP_YOUTUBE', 'www.youtube.com'),
  youtubeShort: host('CORVANE_EMBED_YOUTUBE_SHORT', 'youtu.be'),
  youtubeEmbed: host('CORVANE_CSP_YOUTUBE_NOCOOKIE', 'www.youtube-nocookie.com'),
  youtubeBare: host('CORVANE_CSP_YOUTUBE_BARE', 'youtube.com'),
  rutube: host('CORVANE_CSP_RUTUBE', 'rutube.ru'),
  yandexMusic: host('CORVANE_CSP_YANDEX_MUSIC', 'music.yandex.ru'),
  vk: host('CORVANE_CSP_VK', 'vk.com'),
  vkVideo: host('CORVANE_CSP_VK_VIDEO', 'vkvideo.ru'),
});

export function withoutWww(hostname: string): string {
  return hostname.toLowerCase().replace(/^www\./, '');
}

/** The host itself or one of its sub-domains. */
export function onHost(hostname: string, configured: string): boolean {
  const h = hostname.toLowerCase();
  const c = configured.toLowerCase();
  return h === c || h.endsWith(`.${c}`);
}

/** Yandex Music's name ("music.yandex") under any top-level domain, or a sub-domain of that. */
export function onYandexMusic(hostname: string): boolean {
  const name = embedHosts.yandexMusic.replace(/\.[^.]+$/, '');
  const h = hostname.toLowerCase();
  const at = h.lastIndexOf('.');
  if (at <= 0) return false;
  const base = h.slice(0, at);
  return base === name || base.endsWith(`.${name}`);
}
