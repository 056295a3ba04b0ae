// An owner's settings document on the service: read whole, changed by a partial PUT that answers
// with the document as it now stands.
import { apiPath } from '$shell/rest';
import { ADMIN_TIMEOUT_MS, authHeader, ensureOk, failureText, fetchWithTimeout } from './adminApi';
import { TabFeedback } from './feedback.svelte';

export class SettingsDocument<T extends object> {
  settings = $state.raw<T | null>(null);
  loading = $state(false);
  saving = $state(false);
  readonly feedback = new TabFeedback();

  /** `subject` ends the failure texts: "Не удалось загрузить <subject>", "Не удалось сохранить <subject>". */
  constructor(
    private readonly path: string,
    private readonly subject: string,
  ) {}

  async load(apiUrl: string, token: string): Promise<void> {
    this.loading = true;
    this.feedback.clear();
    try {
      const res = await fetchWithTimeout(apiPath(apiUrl, this.path), { headers: authHeader(token) }, ADMIN_TIMEOUT_MS);
      await ensureOk(res, `Не удалось загрузить ${this.subject}`);
      this.settings = (await res.json()) as T;
    } catch (e) {
      this.settings = null;
      this.feedback.fail(failureText(e, `Не удалось загрузить ${this.subject}.`));
    } finally {
      this.loading = false;
    }
  }

  /** Sends `body` unless nothing is loaded yet or a change is on its way; `done` names the result. */
  async write(apiUrl: string, token: string, body: Partial<T>, done: string | ((now: T) => string), fallback = `Не удалось сохранить ${this.subject}.`): Promise<void> {
    if (!this.settings || this.saving) return;
    this.saving = true;
    this.feedback.clear();
    try {
      const res = await fetchWithTimeout(
        apiPath(apiUrl, this.path),
        { method: 'PUT', headers: { 'Content-Type': 'application/json', ...authHeader(token) }, body: JSON.stringify(body) },
        ADMIN_TIMEOUT_MS,
      );
      await ensureOk(res, `Не удалось сохранить ${this.subject}`);
      const now = (await res.json()) as T;
      this.settings = now;
      this.feedback.ok(typeof done === 'string' ? done : done(now));
    } catch (e) {
      this.feedback.fail(failureText(e, fallback));
    } finally {
      this.saving = false;
    }
  }

  dispose(): void {
    this.feedback.dispose();
  }
}
