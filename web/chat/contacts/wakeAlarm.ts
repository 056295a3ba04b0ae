// Waking another member: the request, the service's refusal and the toast that tells of it.
import { apiBare, type ChatApiContext } from '../api';
import { trimmed } from '../ids';

export interface WakeAlarmRefusal {
  message?: unknown;
  wait_seconds?: unknown;
  target_display_name?: unknown;
}

export class WakeAlarmApiError extends Error {
  constructor(
    readonly status: number,
    readonly payload: WakeAlarmRefusal,
  ) {
    super(trimmed(payload.message) || `Будильник недоступен (${status})`);
    this.name = 'WakeAlarmApiError';
  }
}

export const REFUSAL_TITLE = 'Будильник недоступен';

export function refusalText(payload: WakeAlarmRefusal, formatWait: (s: unknown) => string): string {
  const target = trimmed(payload.target_display_name) || 'этой цели';
  const wait = formatWait(payload.wait_seconds);
  const message = trimmed(payload.message) || 'Сейчас разбудить пользователя нельзя.';
  return wait
    ? `${message} Подождите ещё ${wait}. Лимит относится только к пользователю ${target}.`
    : `${message} Ограничение относится только к пользователю ${target}.`;
}

export interface WakeAlarmDeps {
  api: ChatApiContext;
  formatWait(seconds: unknown): string;
  /** The plain toast; answers whether it was shown. */
  toast(title: string, body: string): Promise<boolean>;
  /** The native message dialog, for a refusal the toast could not show. */
  warn(title: string, body: string): Promise<void>;
}

export async function sendWakeAlarm(
  deps: WakeAlarmDeps,
  member: { user_id: string; real_name?: string; game_nickname?: string; username?: string },
): Promise<void> {
  let payload: WakeAlarmRefusal;
  try {
    const res = await apiBare(deps.api, 'POST', `/api/users/${encodeURIComponent(member.user_id)}/wake-alarm`);
    if (res.ok) return;
    const body = res.body && typeof res.body === 'object' ? (res.body as WakeAlarmRefusal) : {};
    throw new WakeAlarmApiError(res.status, body);
  } catch (error) {
    payload =
      error instanceof WakeAlarmApiError
        ? error.payload
        : {
            target_display_name: trimmed(member.real_name) || trimmed(member.game_nickname) || trimmed(member.username),
            message: (error instanceof Error && error.message) || 'Не удалось отправить будильник.',
          };
  }
  const text = refusalText(payload, deps.formatWait);
  // A refusal nobody sees is no answer: without a toast it goes to the native dialog.
  if (!(await deps.toast(REFUSAL_TITLE, text).catch(() => false))) await deps.warn(REFUSAL_TITLE, text).catch(() => {});
}
