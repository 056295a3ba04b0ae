// The display page's emoji preview (the first custom emoji of the service) and its question.
import { apiPath, isOk, resolveServiceAddress } from '../rest';

export const ON_TOP_QUESTION =
  'Режим "поверх всех окон" может мешать внешним мостам, Telegram, браузерным окнам и другим приложениям, которые Corvane пытается размещать рядом или внутри своего интерфейса. Включать?';

export interface PreviewEmoji {
  name: string;
  url: string;
  sizeWithText: number;
  sizeOnly: number;
}

const size = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback);

/** The first entry of GET /api/emojis, or null (no entry, a failure, an unusable address). */
export async function loadPreviewEmoji(origin: string, f: typeof fetch = fetch): Promise<PreviewEmoji | null> {
  try {
    const res = await f(apiPath(origin, '/api/emojis'));
    if (!isOk(res.status)) return null;
    const list = (await res.json()) as unknown;
    if (!Array.isArray(list) || list.length === 0 || !list[0] || typeof list[0] !== 'object') return null;
    const first = list[0] as Record<string, unknown>;
    const address = typeof first.file_url === 'string' ? resolveServiceAddress(origin, first.file_url) : null;
    if (!address) return null;
    return {
      name: typeof first.name === 'string' ? first.name : '',
      url: address.url,
      sizeWithText: size(first.size_with_text, 28),
      sizeOnly: size(first.size_only, 64),
    };
  } catch (error) {
    console.error('Не удалось загрузить превью смайлика:', error);
    return null;
  }
}
