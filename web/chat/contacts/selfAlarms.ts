// Personal alarms kept on this computer: reading and writing the stored list, and the checker
// that fires them at their minute.
import { cutChars } from '../notices/presets';

export const SELF_ALARMS_KEY = 'cv:self-alarms:v1';
export const CHECK_EVERY_MS = 15_000;
export const NOTE_MAX = 50;
const TIME = /^\d{2}:\d{2}$/;

export interface SelfAlarm {
  id: string;
  time: string;
  note: string;
  repeatWeekdays: number[];
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
  lastTriggeredKey: string | null;
}

export interface AlarmStore {
  read(): string | null;
  write(text: string): void;
}

export const WEEKDAY_BUTTONS: ReadonlyArray<readonly [string, number]> = [
  ['Пн', 1],
  ['Вт', 2],
  ['Ср', 3],
  ['Чт', 4],
  ['Пт', 5],
  ['Сб', 6],
  ['Вс', 0],
];

const newId = () => (typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`);

export function normalizeWeekdays(list: unknown): number[] {
  const days = (Array.isArray(list) ? list : []).filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6);
  return [...new Set(days)].sort((a, b) => a - b);
}

function readAlarm(raw: unknown, nowIso: string): SelfAlarm | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const time = typeof r.time === 'string' ? r.time.trim() : '';
  if (!TIME.test(time)) return null;
  return {
    id: typeof r.id === 'string' && r.id !== '' ? r.id : newId(),
    time,
    note: cutChars(typeof r.note === 'string' ? r.note : '', NOTE_MAX),
    repeatWeekdays: normalizeWeekdays(r.repeatWeekdays),
    enabled: r.enabled !== false,
    createdAt: typeof r.createdAt === 'string' ? r.createdAt : nowIso,
    updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : nowIso,
    lastTriggeredKey: typeof r.lastTriggeredKey === 'string' ? r.lastTriggeredKey : null,
  };
}

const byTime = (a: SelfAlarm, b: SelfAlarm) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0);

export function readSelfAlarms(store: AlarmStore, now = new Date(), log: Pick<Console, 'warn'> = console): SelfAlarm[] {
  try {
    const text = store.read();
    if (!text) return [];
    const parsed = JSON.parse(text);
    if (!Array.isArray(parsed)) throw new Error('not a list');
    const iso = now.toISOString();
    return parsed.map((a) => readAlarm(a, iso)).filter((a): a is SelfAlarm => a !== null).sort(byTime);
  } catch (error) {
    log.warn('Не удалось прочитать личные будильники:', error);
    return [];
  }
}

export function writeSelfAlarms(store: AlarmStore, list: SelfAlarm[]): SelfAlarm[] {
  const sorted = [...list].sort(byTime);
  store.write(JSON.stringify(sorted));
  return sorted;
}

export function saveSelfAlarm(
  list: readonly SelfAlarm[],
  input: { id: string | null; time: string; note: string; repeatWeekdays: number[]; enabled: boolean },
  now = new Date(),
): SelfAlarm[] {
  const iso = now.toISOString();
  const existing = input.id === null ? undefined : list.find((a) => a.id === input.id);
  const alarm: SelfAlarm = {
    id: existing?.id ?? newId(),
    time: input.time,
    note: cutChars(input.note, NOTE_MAX),
    repeatWeekdays: normalizeWeekdays(input.repeatWeekdays),
    enabled: input.enabled,
    createdAt: existing?.createdAt ?? iso,
    updatedAt: iso,
    lastTriggeredKey: existing?.lastTriggeredKey ?? null,
  };
  const next = existing ? list.map((a) => (a.id === existing.id ? alarm : a)) : [...list, alarm];
  return next.sort(byTime);
}

export function repeatText(a: Pick<SelfAlarm, 'repeatWeekdays'>): string {
  if (a.repeatWeekdays.length === 0) return 'один раз';
  return WEEKDAY_BUTTONS.filter(([, d]) => a.repeatWeekdays.includes(d))
    .map(([label]) => label)
    .join(', ');
}

/** The form's checks: the message shown, or null when it may be saved. */
export function alarmFormError(time: string, note: string): string | null {
  if (!TIME.test(time)) return 'Выберите время.';
  if ([...note].length > NOTE_MAX) return 'Сообщение не длиннее 50 символов.';
  return null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export interface FiredAlarm {
  alarm: SelfAlarm;
  title: string;
  body: string;
}

/** One run of the checker at `now`: the list after it and the alarms that fired. */
export function checkSelfAlarms(list: readonly SelfAlarm[], now: Date): { list: SelfAlarm[]; fired: FiredAlarm[] } {
  const minute = `${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
  const date = `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
  const weekday = now.getDay();
  const fired: FiredAlarm[] = [];
  const next = list.map((a) => {
    const key = `${date}:${a.id}:${a.time}`;
    const due = a.enabled && a.time === minute && (a.repeatWeekdays.length === 0 || a.repeatWeekdays.includes(weekday)) && a.lastTriggeredKey !== key;
    if (!due) return a;
    const note = a.note.trim();
    fired.push({ alarm: a, title: 'Личный будильник', body: note || `Будильник сработал в ${minute}, как вы и просили!` });
    return { ...a, enabled: a.repeatWeekdays.length === 0 ? false : a.enabled, lastTriggeredKey: key, updatedAt: now.toISOString() };
  });
  return { list: next, fired };
}

export interface CheckerDeps {
  store: AlarmStore;
  now(): Date;
  toast(title: string, body: string): void;
  sound(): void;
  changed?(list: SelfAlarm[]): void;
  setInterval?: typeof setInterval;
  clearInterval?: typeof clearInterval;
  log?: Pick<Console, 'warn'>;
}

/** Runs at once, then every 15 s; answers the stop function. */
export function startSelfAlarmChecker(deps: CheckerDeps): () => void {
  const run = () => {
    const { list, fired } = checkSelfAlarms(readSelfAlarms(deps.store, deps.now(), deps.log), deps.now());
    if (fired.length === 0) return;
    const stored = writeSelfAlarms(deps.store, list);
    for (const f of fired) {
      deps.toast(f.title, f.body);
      deps.sound();
    }
    deps.changed?.(stored);
  };
  run();
  const timer = (deps.setInterval ?? setInterval)(run, CHECK_EVERY_MS);
  return () => (deps.clearInterval ?? clearInterval)(timer);
}
