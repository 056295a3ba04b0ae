// Birthday greetings: the toast of each delivery once per page life, the confirmation to the
// service, the pending list at start, and the card a greeting message is shown as.
import { apiBare, apiGet, serviceUrl, type ChatApiContext } from '../api';
import { trimmed } from '../ids';
import { systemPayload } from '../notices/presets';
import type { Log } from '../notices/host';
import { plainText, type ToastResult } from '$shell/windowsToasts';

export const BIRTHDAY_PICTURE = '/photo/birthday_greeting.png';

export interface BirthdayDeps {
  api: ChatApiContext;
  log: Log;
  toast(delivery: Record<string, unknown>): Promise<ToastResult>;
  /** Draws the greeting in the page; false when it could not. */
  pageToast?(title: string, body: string): boolean;
}

/** Deliveries handled in this page life (the toast module's life): a second arrival confirms nothing. */
const seen = new Set<number>();

export function forgetBirthdayDeliveriesForTests(): void {
  seen.clear();
}

export class BirthdayGreetings {
  constructor(private readonly deps: BirthdayDeps) {}

  async deliverBirthdayGreeting(delivery: unknown): Promise<void> {
    if (!delivery || typeof delivery !== 'object' || !this.deps.api.token()) return;
    const d = delivery as Record<string, unknown>;
    const id = Number(d.id);
    if (typeof d.id === 'boolean' || !Number.isFinite(id) || id <= 0 || seen.has(id)) return;
    seen.add(id);
    let result = await this.deps.toast(d);
    // No notification service on this desktop (or none allowed): the greeting is shown in the
    // page instead, and that counts as shown.
    if (result === 'unsupported' || result === 'permission-denied') {
      this.deps.log.warn('Системное уведомление о поздравлении не показано, показываем в окне:', result);
      const title = typeof d.title === 'string' && d.title.trim() !== '' ? d.title : 'С днём рождения!';
      if (this.deps.pageToast?.(title, plainText(d.body))) result = 'sent';
    }
    // A "duplicate" here comes from the stored key list: shown in an earlier run, so confirm it,
    // else a delivery whose confirmation once failed would stay pending for ever.
    if (result !== 'sent' && result !== 'duplicate') return;
    try {
      const res = await apiBare(this.deps.api, 'POST', `/api/birthday-greetings/${id}/delivered`);
      if (!res.ok) throw new Error(`Не удалось отметить поздравление доставленным (${res.status}).`);
    } catch (error) {
      this.deps.log.warn('Не удалось отметить поздравление доставленным:', error);
    }
  }

  async deliverPendingBirthdayGreetings(): Promise<void> {
    if (!this.deps.api.token()) return;
    try {
      const res = await apiGet(this.deps.api, '/api/birthday-greetings/pending');
      if (!res.ok) throw new Error(`Не удалось загрузить поздравления с ДР (${res.status}).`);
      for (const delivery of Array.isArray(res.body) ? res.body : []) await this.deliverBirthdayGreeting(delivery);
    } catch (error) {
      this.deps.log.warn('Не удалось загрузить pending-поздравления с днём рождения:', error);
    }
  }
}

/** What the birthday card of a greeting message shows. */
export function birthdayCard(message: { system_payload_json: unknown; content: string }, origin: string): { picture: string; name: string; text: string } {
  const payload = systemPayload(message.system_payload_json);
  const image = trimmed(payload?.image_url);
  const picture = image === '' ? BIRTHDAY_PICTURE : image.startsWith('/uploads/') ? serviceUrl(origin, image) : image;
  const text = message.content.trim() === '' ? 'С днём рождения!' : message.content;
  return { picture, name: trimmed(payload?.target_display_name) || 'именинник', text };
}
