import { readFileSync } from 'node:fs';

// Embed and frame hosts are build settings of config/CMakeLists.txt (the page policy's own); the
// build hands them over in the environment, and a plain `vite build` reads their defaults there.
const HOST_SETTINGS = [
  'CORVANE_CSP_VK',
  'CORVANE_CSP_VK_VIDEO',
  'CORVANE_CSP_RUTUBE',
  'CORVANE_CSP_YOUTUBE',
  'CORVANE_CSP_YOUTUBE_NOCOOKIE',
  'CORVANE_CSP_YOUTUBE_BARE',
  'CORVANE_CSP_YANDEX_MUSIC',
  'CORVANE_EMBED_YOUTUBE_SHORT'
] as const;

export function hostSettings(): Record<string, string> {
  const cmake = readFileSync(new URL('../config/CMakeLists.txt', import.meta.url), 'utf8');
  const out: Record<string, string> = {};
  for (const name of HOST_SETTINGS) {
    const given = process.env[name]?.trim();
    const fallback = new RegExp(`set\\(${name}\\s+"([^"]+)"`).exec(cmake)?.[1];
    const value = given || fallback;
    if (!value) throw new Error(`build setting ${name} has no value`);
    out[name] = value;
  }
  return out;
}

