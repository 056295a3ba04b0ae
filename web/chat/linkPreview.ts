// The link-preview request of the service: 204 when it has none for the address.
import { apiGet, queryString, type ChatApiContext } from './api';
import { parseLinkPreviewJson } from './jsonFields';

export type LinkPreviewAnswer = { kind: 'preview'; preview: Record<string, unknown> } | { kind: 'none' } | { kind: 'failed'; status: number };

export async function requestLinkPreview(api: ChatApiContext, url: string): Promise<LinkPreviewAnswer> {
  const res = await apiGet(api, `/api/chat/link-preview${queryString({ url })}`);
  if (res.status === 204) return { kind: 'none' };
  if (!res.ok) return { kind: 'failed', status: res.status };
  const preview = parseLinkPreviewJson(res.body);
  return preview ? { kind: 'preview', preview } : { kind: 'none' };
}
