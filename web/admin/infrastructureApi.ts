// The client of the service's infrastructure endpoints: JSON requests, attachment uploads and
// attachment downloads, each with the bearer token.
import { idPath } from './adminApi';
import { fetchServiceOwned } from './serviceFetch';
import { ServiceAnswerError } from '$shell/rest';
import { noteRefusedToken } from '$shell/sessionEnd';

export interface InfrastructureApiContext {
  apiUrl: string;
  token: string;
}

export interface InfrastructureFinanceState {
  balance_kopecks: number;
  payment_domain: string;
  public_note: string;
  support_comments_enabled: boolean;
  last_updated_at?: string;
}

export interface InfrastructureObligation {
  id: string | number;
  title: string;
  type: string;
  amount_kopecks: number;
  next_due_at: string;
  recurrence: string;
  active: boolean;
  criticality: string;
  note: string;
  status: string;
  coverage_label: string;
}

export interface InfrastructureStatus {
  global_status?: string;
  can_manage?: boolean;
  finance_state?: InfrastructureFinanceState;
  monthly_expense_kopecks?: number;
  reserve_days?: number | null;
  nearest_risk_label?: string;
  data_stale?: boolean;
  obligations?: InfrastructureObligation[];
}

export interface InfrastructureAttachment {
  id: string | number;
  original_name: string;
  mime_type: string;
  file_size_bytes: number;
  download_url: string;
}

export interface InfrastructurePost {
  id: string | number;
  feed_type: string;
  title: string;
  content: string;
  amount_kopecks: number | null;
  show_amount: boolean;
  is_pinned: boolean;
  is_hidden: boolean;
  author_display_name: string;
  created_at: string;
  attachments: InfrastructureAttachment[];
  can_edit: boolean;
  can_delete: boolean;
}

export interface InfrastructurePostFeeds {
  owner_reports: InfrastructurePost[];
  support_comments: InfrastructurePost[];
}

export interface CreatorThanks {
  title: string;
  card_number: string;
  description_text: string;
}

export interface PostBody {
  title: string;
  content: string;
  amount_kopecks: number | null;
  show_amount: boolean;
}

/** A failed answer: its text is the service's own, else the prefix and the status. */
async function failure(res: Response, prefix: string): Promise<ServiceAnswerError> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    /* unreadable body */
  }
  return new ServiceAnswerError(text !== '' ? text : `${prefix} ${res.status}`, res.status, text);
}

async function request<T>(ctx: InfrastructureApiContext, method: string, path: string, body?: unknown, headers: Record<string, string> = {}): Promise<T> {
  const res = await fetch(ctx.apiUrl + path, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${ctx.token}`, ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  noteRefusedToken(res.status, ctx.token);
  if (res.status < 200 || res.status > 299) throw await failure(res, 'Infrastructure API');
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

async function upload(ctx: InfrastructureApiContext, path: string, file: File): Promise<void> {
  const form = new FormData();
  form.append('file', file, file.name);
  const res = await fetch(ctx.apiUrl + path, { method: 'POST', headers: { Authorization: `Bearer ${ctx.token}` }, body: form });
  noteRefusedToken(res.status, ctx.token);
  if (res.status < 200 || res.status > 299) throw await failure(res, 'Infrastructure upload');
  await res.json();
}

export const infrastructureApi = {
  status: (ctx: InfrastructureApiContext) => request<InfrastructureStatus>(ctx, 'GET', '/api/infrastructure/status'),
  saveFinanceState: (ctx: InfrastructureApiContext, body: Omit<InfrastructureFinanceState, 'last_updated_at'> & { pay_url: string }) =>
    request<InfrastructureStatus>(ctx, 'PUT', '/api/admin/infrastructure/state', body),
  createObligation: (ctx: InfrastructureApiContext, body: Omit<InfrastructureObligation, 'id' | 'status' | 'coverage_label'>) =>
    request<InfrastructureStatus>(ctx, 'POST', '/api/admin/infrastructure/obligations', body),
  updateObligation: (ctx: InfrastructureApiContext, id: string | number, body: Omit<InfrastructureObligation, 'id' | 'status' | 'coverage_label'>) =>
    request<InfrastructureStatus>(ctx, 'PUT', `/api/admin/infrastructure/obligations/${idPath(id)}`, body),
  deleteObligation: (ctx: InfrastructureApiContext, id: string | number) => request<void>(ctx, 'DELETE', `/api/admin/infrastructure/obligations/${idPath(id)}`),
  listPosts: (ctx: InfrastructureApiContext) => request<InfrastructurePostFeeds>(ctx, 'GET', '/api/infrastructure/posts'),
  createSupportComment: (ctx: InfrastructureApiContext, body: PostBody) => request<InfrastructurePost>(ctx, 'POST', '/api/infrastructure/support-comments', body),
  updateSupportComment: (ctx: InfrastructureApiContext, id: string | number, body: PostBody) =>
    request<unknown>(ctx, 'PUT', `/api/infrastructure/support-comments/${idPath(id)}`, body),
  deleteSupportComment: (ctx: InfrastructureApiContext, id: string | number) => request<void>(ctx, 'DELETE', `/api/infrastructure/support-comments/${idPath(id)}`),
  createOwnerReport: (ctx: InfrastructureApiContext, body: PostBody & { post_type: string; is_pinned: boolean }) =>
    request<InfrastructurePost>(ctx, 'POST', '/api/admin/infrastructure/owner-posts', body),
  updatePost: (ctx: InfrastructureApiContext, id: string | number, body: Partial<PostBody & { is_hidden: boolean; is_pinned: boolean }>) =>
    request<unknown>(ctx, 'PUT', `/api/admin/infrastructure/posts/${idPath(id)}`, body),
  deletePost: (ctx: InfrastructureApiContext, id: string | number) => request<void>(ctx, 'DELETE', `/api/admin/infrastructure/posts/${idPath(id)}`),
  uploadAttachment: (ctx: InfrastructureApiContext, postId: string | number, file: File) => upload(ctx, `/api/infrastructure/posts/${idPath(postId)}/attachments`, file),
  deleteAttachment: (ctx: InfrastructureApiContext, id: string | number) => request<void>(ctx, 'DELETE', `/api/admin/infrastructure/attachments/${idPath(id)}`),
  creatorThanks: (ctx: InfrastructureApiContext) => request<CreatorThanks>(ctx, 'GET', '/api/infrastructure/creator-thanks'),
  saveCreatorThanks: (ctx: InfrastructureApiContext, body: CreatorThanks) => request<CreatorThanks>(ctx, 'PUT', '/api/admin/infrastructure/creator-thanks', body),
  /** The attachment's bytes; a download_url off the service origin fails before any request. */
  async downloadAttachment(ctx: InfrastructureApiContext, attachment: Pick<InfrastructureAttachment, 'download_url'>): Promise<Uint8Array> {
    const res = await fetchServiceOwned(ctx.apiUrl, attachment.download_url, ctx.token);
    if (res.status < 200 || res.status > 299) throw new Error(`Attachment download ${res.status}`);
    return new Uint8Array(await res.arrayBuffer());
  },
};
