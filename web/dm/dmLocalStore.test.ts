import { beforeEach, describe, expect, it } from 'vitest';
import { installInternals } from '$shell/testing/memoryStorage';
import * as store from './dmLocalStore';

const peer = { user_id: '5', username: 'u', game_nickname: '', real_name: '', role: 'member' };

beforeEach(() => store.resetLocalStoreBridgeForTests());

describe('arguments as sent', () => {
  it('fills the defaults and keeps a missing server id as null', async () => {
    const host = installInternals({
      'plugin:event|listen': 1,
      dm_list_local_messages: [],
      dm_create_local_outgoing: {},
      dm_apply_server_send_result: {},
      dm_mark_local_read: { conversations: [], unread_total: 0 },
    });
    await store.listLocalMessages('2', '5');
    await store.listLocalMessages('2', '5', 300);
    await store.createLocalOutgoing({ ownerUserId: '2', peer, body: 'b', localTempId: 't', messageUuid: 'u', createdAt: 'c' });
    await store.applyServerSendResult({
      ownerUserId: '2',
      peerUserId: '5',
      localTempId: 't',
      messageUuid: 'u',
      serverMessageId: undefined,
      deliveryState: 'server_received',
      createdAt: 'c',
      transportKind: 'server',
    });
    await store.markLocalRead('2', '5', []);
    const args = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(args('dm_list_local_messages').map((a) => a.limit)).toEqual([200, 300]);
    expect(args('dm_create_local_outgoing')[0].transportKind).toBe('server');
    expect(args('dm_apply_server_send_result')[0]).toHaveProperty('serverMessageId', null);
    expect(args('dm_mark_local_read')[0].messageUuids).toEqual([]);
  });

  it('hands a native error text through unchanged', async () => {
    installInternals({ 'plugin:event|listen': 1, dm_delete_local_conversation: () => Promise.reject('peer_user_id пуст') });
    await expect(store.deleteLocalConversation('2', '')).rejects.toBe('peer_user_id пуст');
  });
});

describe('the diagnostic listener', () => {
  it('is tried once per window, also when that attempt fails, and never stops a command', async () => {
    const host = installInternals({
      'plugin:event|listen': () => Promise.reject('listen refused'),
      dm_list_local_conversations: { conversations: [], unread_total: 0 },
      dm_list_local_messages: [],
      dm_reset_local_data: { backupPath: '/b', touchedFiles: [], restartRequired: true },
    });
    await Promise.all([store.listLocalConversations('2'), store.listLocalConversations('2')]);
    await store.listLocalMessages('2', '5');
    await store.resetLocalData();
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(1);
    expect(host.calls.filter((c) => c.cmd.startsWith('dm_'))).toHaveLength(4);
  });
});

describe('reset answer', () => {
  it.each([
    [{ backupPath: '/b', touchedFiles: ['/x'], restartRequired: true }, { backupPath: '/b', touchedFiles: ['/x'], restartRequired: true }],
    [{ backup_path: '/s', touched_files: ['/y'], restart_required: true }, { backupPath: '/s', touchedFiles: ['/y'], restartRequired: true }],
    [{}, { backupPath: '', touchedFiles: [], restartRequired: false }],
    [null, { backupPath: '', touchedFiles: [], restartRequired: false }],
  ])('%o → %o', (answer, normal) => expect(store.normalizeResetResult(answer)).toEqual(normal));
});
