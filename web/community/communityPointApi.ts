// The community point's requests: votes, announcements and the recent events.
import { isAboveNovice } from '$shell/roles';
import { ServiceAnswerError } from '$shell/rest';
import { noteRefusedToken } from '$shell/sessionEnd';

export interface CommunityPointApiContext {
  apiUrl: string;
  token: string;
}

export interface CommunityVoteOption {
  id: number;
  text: string;
  vote_count: number;
  voters: { display_name: string }[];
}

export interface CommunityVote {
  id: number;
  title: string;
  body: string;
  response_mode: 'single' | 'multiple';
  options: CommunityVoteOption[];
  is_active: boolean;
  ends_at: string;
  created_at: string;
  creator_display_name: string;
  user_has_voted: boolean;
  results_visible: boolean;
  can_delete: boolean;
}

export interface CommunityAnnouncement {
  id: number;
  title: string;
  body_html: string;
  body_text: string;
  created_at: string;
  updated_at: string;
  creator_display_name: string;
  can_edit: boolean;
  can_delete: boolean;
}

export interface CommunityPointEvent {
  id: string | number;
  kind: string;
  item_id: number;
  title: string;
  creator_display_name: string;
  created_by_user_id: string | number;
  created_at: string;
}

export interface UnvotedStatus {
  has_unvoted_active_votes: boolean;
  count: number;
}

export type ListStatus = 'active' | 'finished' | 'all';
export type ListSort = 'new' | 'old';

/** Members and up; an unknown or empty role is no member. */
export const passesCommunityRoleTest = (role: unknown): boolean =>
  isAboveNovice(role) && ['member', 'moderator', 'admin', 'super-admin'].includes(String(role));

async function request<T>(ctx: CommunityPointApiContext, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${ctx.apiUrl}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${ctx.token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  // The answer's body goes with the failure: a refusal is shown in the service's own words.
  noteRefusedToken(res.status, ctx.token);
  if (res.status < 200 || res.status > 299) throw new ServiceAnswerError(`Community Point API ${res.status}`, res.status, await res.text().catch(() => ''));
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

const listQuery = (status: ListStatus, sort: ListSort) => `status=${encodeURIComponent(status)}&sort=${encodeURIComponent(sort)}`;

export const communityPointApi = {
  listCommunityVotes: async (ctx: CommunityPointApiContext, status: ListStatus, sort: ListSort) =>
    (await request<{ votes: CommunityVote[] }>(ctx, 'GET', `/api/community-point/votes?${listQuery(status, sort)}`)).votes,
  getCommunityVote: async (ctx: CommunityPointApiContext, id: number) =>
    (await request<{ vote: CommunityVote }>(ctx, 'GET', `/api/community-point/votes/${id}`)).vote,
  createCommunityVote: async (
    ctx: CommunityPointApiContext,
    fields: { title: string; body: string; response_mode: 'single' | 'multiple'; options: string[]; duration_hours: number },
  ) => (await request<{ vote: CommunityVote }>(ctx, 'POST', '/api/community-point/votes', fields)).vote,
  respondCommunityVote: async (ctx: CommunityPointApiContext, id: number, optionIds: number[]) =>
    (await request<{ vote: CommunityVote }>(ctx, 'POST', `/api/community-point/votes/${id}/response`, { option_ids: optionIds })).vote,
  deleteCommunityVote: async (ctx: CommunityPointApiContext, id: number) => {
    await request<void>(ctx, 'DELETE', `/api/community-point/votes/${id}`);
  },
  getUnvotedStatus: (ctx: CommunityPointApiContext) => request<UnvotedStatus>(ctx, 'GET', '/api/community-point/votes/unvoted-status'),
  listCommunityAnnouncements: async (ctx: CommunityPointApiContext, status: ListStatus, sort: ListSort) =>
    (await request<{ announcements: CommunityAnnouncement[] }>(ctx, 'GET', `/api/community-point/announcements?${listQuery(status, sort)}`)).announcements,
  getCommunityAnnouncement: async (ctx: CommunityPointApiContext, id: number) =>
    (await request<{ announcement: CommunityAnnouncement }>(ctx, 'GET', `/api/community-point/announcements/${id}`)).announcement,
  createCommunityAnnouncement: async (ctx: CommunityPointApiContext, fields: { title: string; body_html: string; body_text: string }) =>
    (await request<{ announcement: CommunityAnnouncement }>(ctx, 'POST', '/api/community-point/announcements', fields)).announcement,
  updateCommunityAnnouncement: async (ctx: CommunityPointApiContext, id: number, fields: { title: string; body_html: string; body_text: string }) =>
    (await request<{ announcement: CommunityAnnouncement }>(ctx, 'PUT', `/api/community-point/announcements/${id}`, fields)).announcement,
  deleteCommunityAnnouncement: async (ctx: CommunityPointApiContext, id: number) => {
    await request<void>(ctx, 'DELETE', `/api/community-point/announcements/${id}`);
  },
  listRecentCommunityEvents: async (ctx: CommunityPointApiContext, since: string) =>
    (await request<{ events?: CommunityPointEvent[] }>(ctx, 'GET', `/api/community-point/events/recent?since=${encodeURIComponent(since)}`)).events ?? [],
};
