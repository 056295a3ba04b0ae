// The files half of the chat-data tab: the totals and categories, the file cloud of one
// category, saving a copy (every viewer) and the owner's delete and moves to and from S3.
import { failureText, resolveServiceUrl } from './adminApi';
import { chatDataUrl, postJson, type ChatDataFetch } from './chatDataApi';
import { ACTIONS, actionQuestion, mayRun, shownCategories, type ChatDataUploadCategory, type ChatDataUploadItem, type UploadAction } from './chatUploads';
import { TabFeedback } from './feedback.svelte';
import { fetchServiceOwned } from './serviceFetch';

export interface ChatUploadsDeps {
  fetch: ChatDataFetch;
  confirm: (message: string, options: { title: string; kind: 'warning' }) => Promise<boolean>;
  /** The save dialog: the chosen path, or null when cancelled. */
  save: (options: { title: string; defaultPath: string }) => Promise<string | null>;
  writeFile: (path: string, bytes: Uint8Array) => Promise<void>;
  /** The section's refresh after a change (tree, totals and the open list). */
  refresh: () => Promise<void>;
}

export class ChatUploadsState {
  apiUrl = '';
  token = '';
  owner = $state(false);

  summaryLoading = $state(false);
  cloudLoading = $state(false);
  totalSize = $state(0);
  totalFiles = $state(0);
  categories = $state.raw<ChatDataUploadCategory[]>(shownCategories([]));
  cloudOpen = $state(false);
  cloudKey = $state('');
  cloudLabel = $state('');
  cloudItems = $state.raw<ChatDataUploadItem[]>([]);
  busyAction = $state('');
  readonly feedback = new TabFeedback();

  constructor(private readonly deps: ChatUploadsDeps) {}

  setSession(apiUrl: string, token: string, role: string): void {
    this.apiUrl = apiUrl;
    this.token = token;
    this.owner = role === 'super-admin';
  }

  async loadSummary(keepCloudOpen: boolean): Promise<void> {
    if (!this.apiUrl || !this.token) return;
    this.summaryLoading = true;
    this.feedback.clear();
    try {
      const answer = ((await this.deps.fetch(chatDataUrl(this.apiUrl, '/api/admin/chat-data/uploads/summary'), this.token)) ?? {}) as Record<string, unknown>;
      this.totalSize = Number(answer.total_size_bytes) || 0;
      this.totalFiles = Number(answer.total_files) || 0;
      this.categories = shownCategories(answer.categories);
      if (keepCloudOpen && this.cloudOpen && this.cloudKey) await this.openCategory(this.cloudKey, this.cloudLabel, false);
      else if (!keepCloudOpen) this.closeCloud();
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось загрузить серверные файлы чата.'));
    } finally {
      this.summaryLoading = false;
    }
  }

  async openCategory(key: string, label: string, open: boolean): Promise<void> {
    if (!this.apiUrl || !this.token || !key) return;
    this.cloudKey = key;
    this.cloudLabel = label || this.categories.find((c) => c.key === key)?.label || key;
    if (open) this.cloudOpen = true;
    this.cloudLoading = true;
    this.feedback.clear();
    try {
      const answer = await this.deps.fetch(chatDataUrl(this.apiUrl, '/api/admin/chat-data/uploads/list', { category: key }), this.token);
      this.cloudItems = Array.isArray(answer) ? (answer.filter((i) => i && typeof i === 'object' && typeof i.relative_path === 'string') as ChatDataUploadItem[]) : [];
    } catch (error) {
      this.cloudItems = [];
      this.feedback.fail(failureText(error, 'Не удалось открыть список файлов категории.'));
    } finally {
      this.cloudLoading = false;
    }
  }

  /** A category button: the open category closes, another opens. */
  async pressCategory(category: ChatDataUploadCategory): Promise<void> {
    this.feedback.clear(true);
    if (this.cloudOpen && this.cloudKey === category.key) {
      this.closeCloud();
      return;
    }
    await this.openCategory(category.key, category.label, true);
  }

  closeCloud(): void {
    this.cloudOpen = false;
    this.cloudKey = '';
    this.cloudLabel = '';
    this.cloudItems = [];
    this.cloudLoading = false;
  }

  async download(item: ChatDataUploadItem): Promise<void> {
    if (!item.public_url) return;
    this.busyAction = `download:${item.relative_path}`;
    this.feedback.clear(true);
    try {
      const path = await this.deps.save({ title: `Скачать ${item.file_name}`, defaultPath: item.file_name });
      if (!path) return;
      // Only cloud files need the token, and the token only goes to the service itself.
      const init: RequestInit = { cache: 'no-store' };
      const res =
        item.storage_backend === 's3'
          ? await fetchServiceOwned(this.apiUrl, item.public_url, this.token, init)
          : await fetch(resolveServiceUrl(this.apiUrl, item.public_url), init);
      if (!res.ok) throw new Error(`Не удалось скачать файл (${res.status}).`);
      await this.deps.writeFile(path, new Uint8Array(await res.arrayBuffer()));
      this.feedback.ok(`Файл «${item.file_name}» сохранён локально.`);
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось скачать файл.'));
    } finally {
      this.busyAction = '';
    }
  }

  async run(action: UploadAction, item: ChatDataUploadItem): Promise<void> {
    if (!mayRun(action, item, this.owner) || this.busyAction) return;
    const text = ACTIONS[action];
    if (!(await this.deps.confirm(actionQuestion(action, item), { title: text.title, kind: 'warning' }))) return;
    this.busyAction = `${action}:${item.relative_path}`;
    this.feedback.clear(true);
    try {
      const answer = ((await this.deps.fetch(chatDataUrl(this.apiUrl, text.path), this.token, postJson({ relative_paths: [item.relative_path] }))) ?? {}) as Record<string, unknown>;
      const report = typeof answer.report_message === 'string' && answer.report_message.trim() !== '' ? answer.report_message : '';
      this.feedback.ok(report || text.summary(answer));
      await this.deps.refresh();
    } catch (error) {
      this.feedback.fail(failureText(error, text.fallback));
    } finally {
      this.busyAction = '';
    }
  }

  dispose(): void {
    this.feedback.dispose();
  }
}
