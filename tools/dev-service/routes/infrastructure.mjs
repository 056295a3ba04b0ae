// "Сердце Корвейна": the finance state, obligations, owner reports, support comments with
// attachments and the creator's thanks. Status figures follow the simple rules of the README.
// Failures answer plain text.
import { HttpError, readBody } from '../lib/http.mjs';
import { filePart } from '../chat/multipart.mjs';

const DAY_MS = 24 * 3600 * 1000;
const STALE_MS = 14 * DAY_MS;
export const ATTACHMENT_LIMIT = 10 * 1024 * 1024;
const ATTACHMENT_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp', 'application/pdf']);
const TYPES = new Set(['vds', 'domain', 's3_storage', 'ipv4', 'backup', 'extra']);
const RECURRENCES = new Set(['month', 'year', 'day', 'one_time']);
const CRITICALITIES = new Set(['normal', 'high', 'critical', 'low']);
const POST_TYPES = new Set(['notice', 'balance_update', 'payment_detected', 'expense', 'thanks']);
const TEXT = { textErrors: true };

const int = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Math.round(Number(v)) : fallback);
const str = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

function monthly(o) {
  if (!o.active) return 0;
  if (o.recurrence === 'month') return o.amount_kopecks;
  if (o.recurrence === 'year') return Math.round(o.amount_kopecks / 12);
  if (o.recurrence === 'day') return o.amount_kopecks * 30;
  return 0;
}

function statusOfDays(days) {
  if (days === null) return 'unknown';
  if (days >= 30) return 'green';
  if (days >= 7) return 'yellow';
  if (days >= 3) return 'red';
  return 'red_blink';
}

const rubles = (k) => `${(k / 100).toLocaleString('ru-RU')} ₽`;

export function createInfrastructure(seed = {}, now = () => Date.now()) {
  const finance = {
    balance_kopecks: 0,
    payment_domain: '',
    public_note: '',
    support_comments_enabled: true,
    last_updated_at: '',
    pay_url: '',
    ...(seed.finance ?? {}),
  };
  const store = {
    finance,
    managers: new Set((seed.managers ?? []).map(String)),
    obligations: [],
    posts: [],
    files: new Map(), // attachment id -> {type, bytes}
    thanks: { title: '', card_number: '', description_text: '', ...(seed.thanks ?? {}) },
    nextId: 1,
    now,
  };
  for (const o of seed.obligations ?? []) store.obligations.push(obligationOf(store, o));
  for (const p of seed.posts ?? []) {
    const post = { ...postOf(store, p, p.feed_type ?? 'owner_report', p.author_user_id ?? 1), attachments: [] };
    store.posts.push(post);
    for (const a of p.attachments ?? []) {
      const bytes = a.base64 ? Buffer.from(a.base64, 'base64') : Buffer.from(str(a.text), 'utf8');
      addAttachment(store, post, { filename: a.original_name, type: a.mime_type, bytes });
    }
  }
  return store;
}

function obligationOf(store, body, id = store.nextId++) {
  return {
    id,
    title: str(body.title).trim(),
    type: body.type,
    amount_kopecks: Math.max(0, int(body.amount_kopecks)),
    next_due_at: str(body.next_due_at),
    recurrence: body.recurrence,
    active: body.active !== false,
    criticality: body.criticality,
    note: str(body.note),
  };
}

function postOf(store, body, feedType, authorId) {
  return {
    id: store.nextId++,
    feed_type: feedType,
    post_type: feedType === 'support_comment' ? null : POST_TYPES.has(body.post_type) ? body.post_type : 'notice',
    title: str(body.title),
    content: str(body.content),
    amount_kopecks: body.amount_kopecks === null || body.amount_kopecks === undefined ? null : Math.max(0, int(body.amount_kopecks)),
    show_amount: body.show_amount !== false,
    is_pinned: body.is_pinned === true,
    is_hidden: body.is_hidden === true,
    author_user_id: authorId,
    created_at: body.created_at ?? new Date(store.now()).toISOString(),
  };
}

function addAttachment(store, post, part) {
  const id = store.nextId++;
  const entry = {
    id,
    original_name: part.filename || 'file',
    mime_type: part.type,
    file_size_bytes: part.bytes.length,
    download_url: `/api/infrastructure/attachments/${id}/download`,
  };
  post.attachments.push(entry);
  store.files.set(id, { type: part.type, bytes: Buffer.from(part.bytes), postId: post.id });
  return entry;
}

export function canManage(store, user) {
  return user.profile.role === 'super-admin' || store.managers.has(user.profile.username);
}

export function statusOf(store, user) {
  const f = store.finance;
  const now = store.now();
  const active = store.obligations.filter((o) => o.active);
  const expense = active.reduce((sum, o) => sum + monthly(o), 0);
  const reserve = expense > 0 ? Math.floor(f.balance_kopecks / (expense / 30)) : null;
  const global = expense > 0 ? statusOfDays(reserve) : f.balance_kopecks > 0 ? 'green' : 'unknown';
  const obligations = store.obligations.map((o) => {
    const due = Date.parse(o.next_due_at);
    const days = Number.isNaN(due) ? null : Math.floor((due - now) / DAY_MS);
    const covered = f.balance_kopecks >= o.amount_kopecks;
    const status = !o.active ? 'unknown' : covered ? 'green' : days !== null && days < 7 ? 'red' : 'yellow';
    const coverage_label = covered ? 'Баланс покрывает списание' : `Не хватает ${rubles(o.amount_kopecks - f.balance_kopecks)}`;
    return { ...o, status, coverage_label };
  });
  const risky = obligations
    .filter((o) => o.active && o.status !== 'green' && !Number.isNaN(Date.parse(o.next_due_at)))
    .sort((a, b) => Date.parse(a.next_due_at) - Date.parse(b.next_due_at))[0];
  const updated = Date.parse(f.last_updated_at);
  return {
    global_status: global,
    can_manage: canManage(store, user),
    finance_state: {
      balance_kopecks: f.balance_kopecks,
      payment_domain: f.payment_domain,
      public_note: f.public_note,
      support_comments_enabled: f.support_comments_enabled,
      last_updated_at: f.last_updated_at,
    },
    monthly_expense_kopecks: expense,
    reserve_days: reserve,
    nearest_risk_label: risky ? `${risky.title}: ${risky.coverage_label.toLowerCase()}` : '',
    data_stale: Number.isNaN(updated) || now - updated > STALE_MS,
    obligations,
  };
}

function checkObligation(body) {
  if (!str(body.title).trim()) throw new HttpError(422, 'Укажите название платежа');
  if (!TYPES.has(body.type)) throw new HttpError(422, `Неизвестный тип платежа: ${str(body.type)}`);
  if (!RECURRENCES.has(body.recurrence)) throw new HttpError(422, `Неизвестный период: ${str(body.recurrence)}`);
  if (!CRITICALITIES.has(body.criticality)) throw new HttpError(422, `Неизвестная критичность: ${str(body.criticality)}`);
}

export function register({ router, state, hub }) {
  const store = (state.infrastructure ??= createInfrastructure(state.infrastructureSeed, () => state.now()));
  const pushStatus = () => hub.broadcast({ type: 'infrastructure_status_updated' });
  const push = (kind, post) => hub.broadcast({ type: `infrastructure_post_${kind}`, post_id: post.id });
  const manager = (user) => {
    if (!canManage(store, user)) throw new HttpError(403, 'Недостаточно прав для управления инфраструктурой');
  };
  const find = (id) => {
    const post = store.posts.find((p) => String(p.id) === String(id));
    if (!post) throw new HttpError(404, 'Запись не найдена');
    return post;
  };
  const mayEdit = (user, post) => canManage(store, user) || post.author_user_id === user.id;
  const visible = (user, post) => !post.is_hidden || mayEdit(user, post);
  const authorName = (id) => {
    const p = state.users.get(id)?.profile;
    return p ? p.game_nickname || p.real_name || p.username : 'Удалённый пользователь';
  };
  const view = (user, post) => ({
    id: post.id,
    feed_type: post.feed_type,
    title: post.title,
    content: post.content,
    amount_kopecks: post.amount_kopecks,
    show_amount: post.show_amount,
    is_pinned: post.is_pinned,
    is_hidden: post.is_hidden,
    author_display_name: authorName(post.author_user_id),
    created_at: post.created_at,
    attachments: post.attachments,
    can_edit: post.feed_type === 'support_comment' ? mayEdit(user, post) : canManage(store, user),
    can_delete: post.feed_type === 'support_comment' ? mayEdit(user, post) : canManage(store, user),
  });

  router.get('/api/infrastructure/status', ({ user }) => statusOf(store, user), { auth: true, ...TEXT });

  router.put('/api/admin/infrastructure/state', ({ user, body }) => {
    manager(user);
    const f = store.finance;
    if (body.balance_kopecks !== undefined) f.balance_kopecks = Math.max(0, int(body.balance_kopecks));
    for (const key of ['payment_domain', 'public_note', 'pay_url']) if (body[key] !== undefined) f[key] = str(body[key]);
    if (body.support_comments_enabled !== undefined) f.support_comments_enabled = body.support_comments_enabled === true;
    f.last_updated_at = new Date(store.now()).toISOString();
    pushStatus();
    return statusOf(store, user);
  }, { auth: true, ...TEXT });

  router.post('/api/admin/infrastructure/obligations', ({ user, body }) => {
    manager(user);
    checkObligation(body);
    store.obligations.push(obligationOf(store, body));
    pushStatus();
    return statusOf(store, user);
  }, { auth: true, ...TEXT });

  router.put('/api/admin/infrastructure/obligations/:id', ({ user, body, params }) => {
    manager(user);
    const at = store.obligations.findIndex((o) => String(o.id) === params.id);
    if (at < 0) throw new HttpError(404, 'Платёж не найден');
    checkObligation(body);
    store.obligations[at] = obligationOf(store, body, store.obligations[at].id);
    pushStatus();
    return statusOf(store, user);
  }, { auth: true, ...TEXT });

  router.delete('/api/admin/infrastructure/obligations/:id', ({ user, params }) => {
    manager(user);
    const at = store.obligations.findIndex((o) => String(o.id) === params.id);
    if (at < 0) throw new HttpError(404, 'Платёж не найден');
    store.obligations.splice(at, 1);
    pushStatus();
  }, { auth: true, ...TEXT });

  router.get('/api/infrastructure/posts', ({ user }) => {
    const shown = store.posts.filter((p) => visible(user, p));
    const reports = shown.filter((p) => p.feed_type !== 'support_comment').sort((a, b) => Number(b.is_pinned) - Number(a.is_pinned) || b.id - a.id);
    const comments = shown.filter((p) => p.feed_type === 'support_comment').sort((a, b) => b.id - a.id);
    return { owner_reports: reports.map((p) => view(user, p)), support_comments: comments.map((p) => view(user, p)) };
  }, { auth: true, ...TEXT });

  router.post('/api/infrastructure/support-comments', ({ user, body }) => {
    if (!store.finance.support_comments_enabled) throw new HttpError(403, 'Комментарии поддержки выключены');
    if (!str(body.content).trim()) throw new HttpError(422, 'Комментарий пуст');
    const post = { ...postOf(store, body, 'support_comment', user.id), is_pinned: false, is_hidden: false, attachments: [] };
    store.posts.push(post);
    push('created', post);
    return view(user, post);
  }, { auth: true, ...TEXT });

  const commentOf = (user, id) => {
    const post = find(id);
    if (post.feed_type !== 'support_comment') throw new HttpError(404, 'Комментарий не найден');
    if (!mayEdit(user, post)) throw new HttpError(403, 'Менять комментарий может только автор');
    return post;
  };
  const applyPostFields = (post, body, extra = []) => {
    for (const key of ['title', 'content']) if (body[key] !== undefined) post[key] = str(body[key]);
    if (body.amount_kopecks !== undefined) post.amount_kopecks = body.amount_kopecks === null ? null : Math.max(0, int(body.amount_kopecks));
    if (body.show_amount !== undefined) post.show_amount = body.show_amount === true;
    for (const key of extra) if (body[key] !== undefined) post[key] = body[key] === true;
  };

  router.put('/api/infrastructure/support-comments/:id', ({ user, body, params }) => {
    const post = commentOf(user, params.id);
    applyPostFields(post, body);
    push('updated', post);
    return view(user, post);
  }, { auth: true, ...TEXT });

  router.delete('/api/infrastructure/support-comments/:id', ({ user, params }) => {
    const post = commentOf(user, params.id);
    removePost(post);
    push('deleted', post);
  }, { auth: true, ...TEXT });

  const removePost = (post) => {
    store.posts.splice(store.posts.indexOf(post), 1);
    for (const a of post.attachments) store.files.delete(a.id);
  };

  router.post('/api/admin/infrastructure/owner-posts', ({ user, body }) => {
    manager(user);
    if (!str(body.content).trim()) throw new HttpError(422, 'Отчёт пуст');
    const post = { ...postOf(store, body, 'owner_report', user.id), is_hidden: false, attachments: [] };
    store.posts.push(post);
    push('created', post);
    return view(user, post);
  }, { auth: true, ...TEXT });

  router.put('/api/admin/infrastructure/posts/:id', ({ user, body, params }) => {
    manager(user);
    const post = find(params.id);
    applyPostFields(post, body, ['is_hidden', 'is_pinned']);
    push('updated', post);
    return view(user, post);
  }, { auth: true, ...TEXT });

  router.delete('/api/admin/infrastructure/posts/:id', ({ user, params }) => {
    manager(user);
    const post = find(params.id);
    removePost(post);
    push('deleted', post);
  }, { auth: true, ...TEXT });

  router.post('/api/infrastructure/posts/:id/attachments', async ({ user, params, req }) => {
    const post = find(params.id);
    const allowed = post.feed_type === 'support_comment' ? mayEdit(user, post) : canManage(store, user);
    if (!allowed) throw new HttpError(403, 'Добавлять файлы к этой записи нельзя');
    const raw = await readBody(req, ATTACHMENT_LIMIT + 1024 * 1024);
    const part = filePart(req.headers['content-type'], raw, 'file');
    if (!part) throw new HttpError(400, 'Нет файла в поле file');
    if (!ATTACHMENT_TYPES.has(part.type)) throw new HttpError(415, 'Допустимы только PNG, JPEG, WEBP и PDF');
    if (part.bytes.length > ATTACHMENT_LIMIT) throw new HttpError(413, 'Файл больше 10 МБ');
    const entry = addAttachment(store, post, part);
    push('updated', post);
    return entry;
  }, { auth: true, raw: true, ...TEXT });

  router.delete('/api/admin/infrastructure/attachments/:id', ({ user, params }) => {
    manager(user);
    const id = Number(params.id);
    const post = store.posts.find((p) => p.attachments.some((a) => a.id === id));
    if (!post) throw new HttpError(404, 'Вложение не найдено');
    post.attachments = post.attachments.filter((a) => a.id !== id);
    store.files.delete(id);
    push('updated', post);
  }, { auth: true, ...TEXT });

  router.get('/api/infrastructure/attachments/:id/download', ({ user, params, res }) => {
    const file = store.files.get(Number(params.id));
    const post = file && store.posts.find((p) => p.id === file.postId);
    if (!file || !post || !visible(user, post)) throw new HttpError(404, 'Вложение не найдено');
    res.writeHead(200, { 'Content-Type': file.type, 'Content-Length': file.bytes.length });
    res.end(file.bytes);
  }, { auth: true, ...TEXT });

  router.get('/api/infrastructure/creator-thanks', () => ({ ...store.thanks }), { auth: true, ...TEXT });

  router.put('/api/admin/infrastructure/creator-thanks', ({ user, body }) => {
    manager(user);
    for (const key of ['title', 'card_number', 'description_text']) if (body[key] !== undefined) store.thanks[key] = str(body[key]);
    pushStatus();
    return { ...store.thanks };
  }, { auth: true, ...TEXT });
}
