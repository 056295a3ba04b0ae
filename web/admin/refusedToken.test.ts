// @vitest-environment happy-dom
// A 401 answered to any request of the community, infrastructure and administration windows
// ends the session through the one session-end rule; other refusals leave it alone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage, type MemoryStorage } from '$shell/testing/memoryStorage';
import { onSessionEnded } from '$shell/sessionEnd';
import { communityPointApi } from '../community/communityPointApi';
import { resolveGameCandidates } from '../community/gamesService';
import { fetchAdminJson, listAdminUsers } from './adminApi';
import { fetchChatData } from './chatDataApi';
import { infrastructureApi } from './infrastructureApi';

let local: MemoryStorage;
beforeEach(() => {
  ({ local } = installStorage());
  local.setItem('token', 'tok-a');
  local.setItem('user_id', '4');
});
afterEach(() => vi.unstubAllGlobals());

const draft = { id: 's:1', displayName: 'Игра', exeName: 'game.exe', folderName: 'Game' };
const calls: Array<[string, (token: string) => Promise<unknown>]> = [
  ['community point', (token) => communityPointApi.listCommunityVotes({ apiUrl: 'http://svc', token }, 'active', 'new')],
  ['infrastructure', (token) => infrastructureApi.status({ apiUrl: 'http://svc', token })],
  ['administration', (token) => listAdminUsers('http://svc', token)],
  ['administration JSON', (token) => fetchAdminJson('http://svc/api/admin/x', token)],
  ['chat data', (token) => fetchChatData('http://svc/api/admin/chat-data/tree', token)],
  ['game library', (token) => resolveGameCandidates('http://svc', token, [draft])],
];

describe('a refused token', () => {
  it.each(calls)('%s: a 401 ends the session once; a 403 or an earlier token does not', async (_name, call) => {
    const ends: unknown[] = [];
    const stop = onSessionEnded((end) => ends.push(end));
    try {
      vi.stubGlobal('fetch', async () => new Response('{"message":"Нет доступа"}', { status: 403 }));
      await call('tok-a').catch(() => {});
      vi.stubGlobal('fetch', async () => new Response('', { status: 401 }));
      await call('tok-old').catch(() => {});
      await new Promise((r) => setTimeout(r, 10));
      expect([ends.length, local.getItem('token')]).toEqual([0, 'tok-a']);
      await call('tok-a').catch(() => {});
      await call('tok-a').catch(() => {});
      await new Promise((r) => setTimeout(r, 10));
      expect([ends.length, local.getItem('token')]).toEqual([1, null]);
    } finally {
      stop();
    }
  });
});
