// Formats of the stats tab: sizes, percentages, meters, watched folders and the two exports.
export function formatBytes(value: unknown): string {
  const n = typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
  if (n >= 1024 ** 3) return `${(n / 1024 ** 3).toFixed(1)} ГБ`;
  if (n >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)} МБ`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} КБ`;
  return `${Math.round(n)} Б`;
}

const percentOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

export function formatPercent(value: unknown): string {
  return `${percentOf(value).toFixed(1)}%`;
}

export function meterLevel(value: unknown): 'danger' | 'warning' | 'normal' {
  const p = percentOf(value);
  return p >= 90 ? 'danger' : p >= 75 ? 'warning' : 'normal';
}

export function meterWidth(value: unknown): string {
  return `${Math.min(100, percentOf(value))}%`;
}

export function formatSnapshotTime(value: unknown): string {
  if (typeof value !== 'string' || value === '') return 'нет данных';
  const t = Date.parse(value);
  return Number.isNaN(t) ? value : new Date(t).toLocaleString('ru-RU');
}

export interface ResourcePath {
  id: string;
  title: string;
  path: string;
  exists: boolean;
  size_bytes: number;
  file_count: number;
  directory_count: number;
  error?: string;
}

export function resourcePathLine(p: ResourcePath): string {
  if (p.error) return p.error;
  if (!p.exists) return 'путь не найден';
  let line = `${formatBytes(p.size_bytes)} • ${p.file_count} файл(ов)`;
  if (p.directory_count > 0) line += ` • ${p.directory_count} папк(и)`;
  return line;
}

export interface AppLogEntry {
  time: string;
  level: string;
  source: string;
  message: string;
  details?: string;
  count?: number;
}

export function appLogExport(list: readonly AppLogEntry[]): string {
  if (list.length === 0) return 'Журнал программы пока пуст.';
  return list
    .map((e) => {
      const lines = [`[${e.time}] [${e.level.toUpperCase()}] [${e.source}] ${e.message}`];
      if ((e.count ?? 1) > 1) lines.push(`Повторов: ${e.count}`);
      if (e.details) lines.push(e.details);
      return lines.join('\n');
    })
    .join('\n\n');
}

export function statusLogExport(list: ReadonlyArray<{ created_at: string; status: string; log_line: string; content: string }>): string {
  if (list.length === 0) return 'Локальный журнал состояния сервера пока пуст.';
  return list.map((e) => `[${e.created_at}] [${e.status.toUpperCase()}] ${e.log_line || e.content}`).join('\n');
}
