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

const pad2 = (n: number) => String(n).padStart(2, '0');

// Written out rather than through Intl: the first Russian formatter of a page loads its locale
// data (about 30 ms), more than the whole grid's texts.
export function lastLaunchText(at: unknown): string {
  if (typeof at !== 'string' || at === '') return '';
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '';
  const day = `${pad2(date.getDate())}.${pad2(date.getMonth() + 1)}.${date.getFullYear()}`;
  return `Последний запуск: ${day} ${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** What one card of the grid shows, worked out once per answer rather than per drawn text. */
export interface GuildGameCard {
  game: PopularGame;
  rank: string;
  coverLabel: string;
  image: string;
  sourceLabel: string;
  players: string;
  subtitle: string;
  description: string;
  lastLaunch: string;
}

export function guildGameCards(games: readonly PopularGame[]): GuildGameCard[] {
  return games.map((game, index) => ({
    game,
    rank: `#${index + 1}`,
    coverLabel: `Открыть изображение: ${game.display_name}`,
    image: game.image_url || '/photo/games.png',
    sourceLabel: guildGameSourceLabel(game.source_kind),
    players: playerCountText(game.player_count),
    subtitle: guildGameSubtitle(game),
    description: game.description || 'Описание пока не заполнено.',
    lastLaunch: lastLaunchText(game.last_seen_at),
  }));
}

