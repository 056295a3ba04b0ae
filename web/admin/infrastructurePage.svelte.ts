// The infrastructure window's state and actions: the standing session hand-over, the full load
// every 60 s, the finance and payment editors, obligations, both feeds, uploads and the thanks.
import { refusalTextOf } from '$shell/rest';
import { infrastructurePaymentUrl } from './adminSettings';
import {
  infrastructureApi,
  type CreatorThanks,
  type InfrastructureApiContext,
  type InfrastructureObligation,
  type InfrastructurePost,
  type InfrastructurePostFeeds,
  type InfrastructureStatus,
} from './infrastructureApi';
import { dueDateTimeValue, fromDateTimeLocalValue, kopecksToInputText, MAX_CHOSEN_FILES, readRublesField, toDateTimeLocalValue } from './infrastructureFormat';

export const NO_CONNECTION = 'Нет подключения к серверу';

export interface ObligationForm {
  id: string | number | null;
  title: string;
  type: string;
  amount: string;
  /** The next charge's day as the date field holds it ("YYYY-MM-DD", empty while none or wrong) and its typed time. */
  dueDate: string;
  dueTime: string;
  recurrence: string;
  active: boolean;
  criticality: string;
  note: string;
}

export const emptyObligation = (): ObligationForm => ({ id: null, title: '', type: 'vds', amount: '', dueDate: '', dueTime: '', recurrence: 'month', active: true, criticality: 'normal', note: '' });

export interface PostForm {
  title: string;
  content: string;
  amount: string;
  showAmount: boolean;
  files: File[];
}

export interface InlineEditor {
  id: string | number | null;
  feedType: string;
  title: string;
  content: string;
  amount: string;
  showAmount: boolean;
}

export interface PageDeps {
  confirm: (message: string) => boolean | Promise<boolean>;
  api?: typeof infrastructureApi;
}

/** Only the first four chosen files are kept. */
export const keepChosen = (list: FileList | File[] | null | undefined): File[] => Array.from(list ?? []).slice(0, MAX_CHOSEN_FILES);

/** The fields of the page marked when their value is refused: the amounts, the obligation's title and next charge. */
export type FormField = 'balance' | 'obligation' | 'report' | 'comment' | 'editor' | 'ob-title' | 'due-date' | 'due-time';

/** A typed value the form cannot store: the action stops before any request. */
class FieldRefusal extends Error {
  constructor(
    message: string,
    readonly field: FormField,
  ) {
    super(message);
  }
}

function kopecksOf(text: string, field: FormField): number {
  const read = readRublesField(text);
  if ('error' in read) throw new FieldRefusal(read.error, field);
  return read.kopecks;
}

/** An optional amount: empty stays null. */
const amountOf = (text: string, field: FormField): number | null => (text.trim() === '' ? null : kopecksOf(text, field));

/** A local date-time value as the obligation form's date field and time field hold it. */
const splitDue = (local: string): { dueDate: string; dueTime: string } => {
  const [date = '', time = ''] = local.split('T');
  return { dueDate: date, dueTime: time };
};

export class InfrastructurePageState {
  ctx = $state.raw<InfrastructureApiContext | null>(null);
  role = $state('novice');
  userId = $state('');
  status = $state.raw<InfrastructureStatus | null>(null);
  feeds = $state.raw<InfrastructurePostFeeds>({ owner_reports: [], support_comments: [] });
  thanks = $state.raw<CreatorThanks | null>(null);
  view = $state<'overview' | 'creator'>('overview');
  loading = $state(true);
  busy = $state(false);
  error = $state('');
  info = $state('');
  /** The field whose value the last action refused. */
  invalidField = $state<FormField | null>(null);

  balanceOpen = $state(false);
  balanceText = $state('');
  paymentOpen = $state(false);
  paymentDomain = $state('');
  paymentNote = $state('');
  paymentComments = $state(true);
  obligation = $state<ObligationForm>(emptyObligation());

  report = $state<PostForm & { postType: string; pinned: boolean }>({ title: '', content: '', amount: '', showAmount: true, files: [], postType: 'notice', pinned: false });
  comment = $state<PostForm>({ title: '', content: '', amount: '', showAmount: true, files: [] });
  editor = $state<InlineEditor>({ id: null, feedType: '', title: '', content: '', amount: '', showAmount: true });
  thanksForm = $state<CreatorThanks>({ title: '', card_number: '', description_text: '' });
  thanksDirty = $state(false);

  private readonly api: typeof infrastructureApi;

  constructor(private readonly deps: PageDeps) {
    this.api = deps.api ?? infrastructureApi;
  }

  get canManage(): boolean {
    return this.status?.can_manage === true || this.role === 'super-admin';
  }

  get shownStatus(): string {
    return this.status?.global_status || 'unknown';
  }

  get activeObligations(): InfrastructureObligation[] {
    return (this.status?.obligations ?? []).filter((o) => o.active).slice(0, 6);
  }

  /** A session arrived (from storage or from the main window): keep it and load. */
  applySession(ctx: InfrastructureApiContext, role: string, userId: string): void {
    this.ctx = ctx;
    this.role = role || 'novice';
    this.userId = userId;
    void this.fullLoad();
  }

  private refillEditors(status: InfrastructureStatus): void {
    // An open editor keeps what is being typed; it is refilled when it closes.
    const f = status.finance_state;
    if (!this.balanceOpen) this.balanceText = kopecksToInputText(f?.balance_kopecks);
    if (!this.paymentOpen) {
      this.paymentDomain = f?.payment_domain ?? '';
      this.paymentNote = f?.public_note ?? '';
      this.paymentComments = f?.support_comments_enabled ?? true;
    }
  }

  private refillThanks(thanks: CreatorThanks): void {
    this.thanksForm = { title: thanks.title ?? '', card_number: thanks.card_number ?? '', description_text: thanks.description_text ?? '' };
    this.thanksDirty = false;
  }

  async fullLoad(): Promise<void> {
    const ctx = this.ctx;
    if (!ctx) return;
    this.loading = true;
    try {
      const [status, feeds, thanks] = await Promise.all([this.api.status(ctx), this.api.listPosts(ctx), this.api.creatorThanks(ctx)]);
      this.status = status;
      this.feeds = { owner_reports: feeds?.owner_reports ?? [], support_comments: feeds?.support_comments ?? [] };
      this.thanks = thanks;
      this.refillEditors(status);
      if (!this.thanksDirty) this.refillThanks(thanks);
    } catch (error) {
      console.error('Не удалось загрузить Сердце Корвейна:', error);
      this.error = refusalTextOf(error) ?? ((error instanceof Error && error.message) || 'Не удалось загрузить Сердце Корвейна.');
    } finally {
      this.loading = false;
    }
  }

  async refreshStatus(): Promise<void> {
    if (!this.ctx) return;
    try {
      this.status = await this.api.status(this.ctx);
    } catch (error) {
      console.warn('Не удалось обновить статус инфраструктуры:', error);
    }
  }

  /** The frame of every action: lines cleared, busy where asked, the failure's text or the fallback. */
  private async act(fallback: string, work: (ctx: InfrastructureApiContext) => Promise<void>, busy = true): Promise<boolean> {
    this.error = '';
    this.info = '';
    this.invalidField = null;
    if (busy) this.busy = true;
    try {
      if (!this.ctx) throw new Error(NO_CONNECTION);
      await work(this.ctx);
      return true;
    } catch (error) {
      if (error instanceof FieldRefusal) {
        this.invalidField = error.field;
        this.error = error.message;
        return false;
      }
      console.error(fallback, error);
      this.error = refusalTextOf(error) ?? ((error instanceof Error && error.message) || fallback);
      return false;
    } finally {
      if (busy) this.busy = false;
    }
  }

  private applyStatus(status: InfrastructureStatus, closing: 'balance' | 'payment'): void {
    this.status = status;
    if (closing === 'balance') this.balanceOpen = false;
    else this.paymentOpen = false;
    this.refillEditors(status);
  }

  toggleBalance(): void {
    if (this.balanceOpen) this.cancelBalance();
    else this.balanceOpen = true;
  }

  cancelBalance(): void {
    this.balanceText = kopecksToInputText(this.status?.finance_state?.balance_kopecks);
    this.balanceOpen = false;
  }

  async saveBalance(): Promise<void> {
    await this.act('Не удалось сохранить финансовые данные.', async (ctx) => {
      const f = this.status?.finance_state;
      const status = await this.api.saveFinanceState(ctx, {
        balance_kopecks: kopecksOf(this.balanceText, 'balance'),
        payment_domain: f?.payment_domain || this.paymentDomain,
        public_note: f?.public_note || this.paymentNote,
        support_comments_enabled: this.status ? f?.support_comments_enabled === true : this.paymentComments,
        pay_url: infrastructurePaymentUrl(),
      });
      this.applyStatus(status, 'balance');
      this.info = 'Финансовые данные обновлены.';
    });
  }

  togglePayment(): void {
    if (this.paymentOpen) this.cancelPayment();
    else this.paymentOpen = true;
  }

  cancelPayment(): void {
    const f = this.status?.finance_state;
    this.paymentDomain = f?.payment_domain ?? '';
    this.paymentNote = f?.public_note ?? '';
    this.paymentComments = f?.support_comments_enabled ?? true;
    this.paymentOpen = false;
  }

  async savePayment(): Promise<void> {
    await this.act('Не удалось сохранить финансовые данные.', async (ctx) => {
      const status = await this.api.saveFinanceState(ctx, {
        balance_kopecks: this.status ? (this.status.finance_state?.balance_kopecks ?? 0) : kopecksOf(this.balanceText, 'balance'),
        payment_domain: this.paymentDomain,
        public_note: this.paymentNote,
        support_comments_enabled: this.paymentComments,
        pay_url: infrastructurePaymentUrl(),
      });
      this.applyStatus(status, 'payment');
      this.info = 'Финансовые данные обновлены.';
    });
  }

  editObligation(o: InfrastructureObligation): void {
    this.obligation = {
      id: o.id,
      title: o.title,
      type: o.type,
      amount: kopecksToInputText(o.amount_kopecks),
      ...splitDue(toDateTimeLocalValue(o.next_due_at)),
      recurrence: o.recurrence,
      active: o.active,
      criticality: o.criticality,
      note: o.note ?? '',
    };
  }

  resetObligation(): void {
    this.obligation = emptyObligation();
  }

  async saveObligation(): Promise<void> {
    const form = this.obligation;
    await this.act('Не удалось сохранить платёж.', async (ctx) => {
      // The form's own checks of its required fields, in its order.
      if (form.title.trim() === '') throw new FieldRefusal('Укажите название платежа.', 'ob-title');
      if (form.amount.trim() === '') throw new FieldRefusal('Укажите сумму платежа.', 'obligation');
      const amount = kopecksOf(form.amount, 'obligation');
      const due = dueDateTimeValue(form.dueDate, form.dueTime);
      if ('error' in due) throw new FieldRefusal(due.error, due.field);
      const body = {
        title: form.title,
        type: form.type,
        amount_kopecks: amount,
        next_due_at: fromDateTimeLocalValue(due.value),
        recurrence: form.recurrence,
        active: form.active,
        criticality: form.criticality,
        note: form.note,
      };
      const status = form.id === null ? await this.api.createObligation(ctx, body) : await this.api.updateObligation(ctx, form.id, body);
      this.status = status;
      this.resetObligation();
      this.info = 'Обязательный платёж сохранён.';
    });
  }

  async deleteObligation(o: InfrastructureObligation): Promise<void> {
    if (!(await this.deps.confirm('Удалить обязательный платёж?'))) return;
    const ok = await this.act('Не удалось удалить платёж.', (ctx) => this.api.deleteObligation(ctx, o.id), false);
    if (ok) await this.refreshStatus();
  }

  private async uploadAll(ctx: InfrastructureApiContext, postId: string | number, files: File[]): Promise<void> {
    for (const file of files.slice(0, MAX_CHOSEN_FILES)) await this.api.uploadAttachment(ctx, postId, file);
  }

  async publishReport(): Promise<void> {
    const form = this.report;
    if (!form.content.trim()) return;
    await this.act('Не удалось опубликовать отчёт.', async (ctx) => {
      const post = await this.api.createOwnerReport(ctx, {
        title: form.title,
        content: form.content,
        amount_kopecks: amountOf(form.amount, 'report'),
        show_amount: form.showAmount,
        post_type: form.postType,
        is_pinned: form.pinned,
      });
      await this.uploadAll(ctx, post.id, form.files);
      this.report = { ...form, title: '', content: '', amount: '', files: [], pinned: false };
      await this.fullLoad();
      this.info = 'Отчёт владельца опубликован.';
    });
  }

  async publishComment(): Promise<void> {
    const form = this.comment;
    if (!form.content.trim()) return;
    await this.act('Не удалось опубликовать комментарий.', async (ctx) => {
      const post = await this.api.createSupportComment(ctx, { title: form.title, content: form.content, amount_kopecks: amountOf(form.amount, 'comment'), show_amount: form.showAmount });
      await this.uploadAll(ctx, post.id, form.files);
      this.comment = { ...form, title: '', content: '', amount: '', files: [] };
      await this.fullLoad();
      this.info = 'Комментарий опубликован.';
    });
  }

  openEditor(post: InfrastructurePost): void {
    this.editor = { id: post.id, feedType: post.feed_type, title: post.title ?? '', content: post.content ?? '', amount: kopecksToInputText(post.amount_kopecks), showAmount: post.show_amount };
  }

  closeEditor(): void {
    this.editor = { id: null, feedType: '', title: '', content: '', amount: '', showAmount: true };
  }

  async saveEditor(): Promise<void> {
    const e = this.editor;
    if (e.id === null) return;
    const id = e.id;
    await this.act('Не удалось сохранить запись.', async (ctx) => {
      const body = { title: e.title, content: e.content, amount_kopecks: amountOf(e.amount, 'editor'), show_amount: e.showAmount };
      if (e.feedType === 'support_comment') await this.api.updateSupportComment(ctx, id, body);
      else await this.api.updatePost(ctx, id, body);
      this.closeEditor();
      await this.fullLoad();
    });
  }

  async togglePin(post: InfrastructurePost): Promise<void> {
    await this.act('Не удалось закрепить запись.', async (ctx) => {
      await this.api.updatePost(ctx, post.id, { is_pinned: !post.is_pinned });
      await this.fullLoad();
    }, false);
  }

  async toggleHidden(post: InfrastructurePost): Promise<void> {
    await this.act('Не удалось изменить видимость записи.', async (ctx) => {
      await this.api.updatePost(ctx, post.id, { is_hidden: !post.is_hidden });
      await this.fullLoad();
    }, false);
  }

  async deletePost(post: InfrastructurePost): Promise<void> {
    if (!(await this.deps.confirm('Удалить запись?'))) return;
    await this.act('Не удалось удалить запись.', async (ctx) => {
      if (post.feed_type === 'support_comment') await this.api.deleteSupportComment(ctx, post.id);
      else await this.api.deletePost(ctx, post.id);
      await this.fullLoad();
    }, false);
  }

  /** "+ файл": uploads the chosen files; the picker is emptied by the caller either way. */
  async addFiles(post: InfrastructurePost, files: File[]): Promise<void> {
    if (files.length === 0) return;
    await this.act('Не удалось загрузить вложение.', async (ctx) => {
      await this.uploadAll(ctx, post.id, files);
      await this.fullLoad();
    });
  }

  async deleteAttachment(id: string | number): Promise<void> {
    if (!(await this.deps.confirm('Удалить вложение?'))) return;
    await this.act('Не удалось удалить вложение.', async (ctx) => {
      await this.api.deleteAttachment(ctx, id);
      await this.fullLoad();
    }, false);
  }

  async saveThanks(): Promise<void> {
    await this.act('Не удалось сохранить вкладку создателя.', async (ctx) => {
      const thanks = await this.api.saveCreatorThanks(ctx, { ...this.thanksForm });
      this.thanks = thanks;
      this.refillThanks(thanks);
      this.info = 'Вкладка благодарности обновлена.';
    });
  }
}
