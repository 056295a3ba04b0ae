// The guild-games window: the community's game cards ranked by how many members launched them.
import { authHeaders } from '$shell/rest';

export interface PopularGame {
  game_id: number;
  display_name: string;
  image_url: string | null;
  description: string | null;
  source_kind: string;
  source_url: string | null;
  metadata_json?: { genre?: unknown; platforms?: unknown } | null;
  player_count: unknown;
  last_seen_at?: string | null;
}

export async function fetchPopularGames(origin: string, token: string): Promise<PopularGame[]> {
  if (!origin || !token) return [];
  const res = await fetch(`${origin}/api/games/popular`, { headers: authHeaders(token) });
  if (res.status < 200 || res.status > 299) throw new Error(`Popular games request failed: ${res.status}`);
  const answer = (await res.json()) as { games?: unknown };
  return Array.isArray(answer?.games) ? (answer.games as PopularGame[]) : [];
}

export function playerCountText(count: unknown): string {
  const n = Number(count);
  const whole = Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0;
  const mod100 = whole % 100;
  const mod10 = whole % 10;
  const word = mod100 >= 11 && mod100 <= 14 ? 'членов' : mod10 === 1 ? 'член' : mod10 >= 2 && mod10 <= 4 ? 'члена' : 'членов';
  return `Играло ${whole} ${word} гильдии`;
}

export function guildGameSourceLabel(kind: unknown): string {
  return kind === 'igromania' ? 'Игромания' : kind === 'manual' ? 'Ручная карточка' : 'Карточка игры';
}

export function guildGameSubtitle(game: Pick<PopularGame, 'metadata_json' | 'source_kind'>): string {
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string').slice(0, 2) : []);
  const parts = [...texts(game.metadata_json?.genre), ...texts(game.metadata_json?.platforms)];
  return parts.length > 0 ? parts.join(' · ') : guildGameSourceLabel(game.source_kind);
}

// toLocale*String builds a formatter per call; a grid of a thousand cards then spends seconds on it.
let dayFormat: Intl.DateTimeFormat | null = null;
let timeFormat: Intl.DateTimeFormat | null = null;

export function lastLaunchText(at: unknown): string {
  if (typeof at !== 'string' || at === '') return '';
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '';
  dayFormat ??= new Intl.DateTimeFormat('ru-RU');
  timeFormat ??= new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });
  return `Последний запуск: ${dayFormat.format(date)} ${timeFormat.format(date)}`;
}
