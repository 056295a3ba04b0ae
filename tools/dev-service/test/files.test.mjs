import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startClient } from './helpers.mjs';

let service, call, tokenOf;
before(async () => {
  ({ service, call, tokenOf } = await startClient());
  await call('POST', '/__dev/chat/settings', { body: { restore_ms: 100 } });
});
after(() => service.close());

async function socketOf(token) {
  const ws = new WebSocket(`${service.url.replace('http', 'ws')}/api/chat/ws?token=${token}`);
  const frames = [];
  ws.on('message', (d) => frames.push(JSON.parse(String(d))));
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const waitFor = async (match) => {
    for (let i = 0; i < 100; i++) {
      const f = frames.find(match);
      if (f) return f;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error('no such frame');
  };
  return { ws, frames, waitFor };
}

const HASH = 'ab'.repeat(20);
const create = (token, extra = {}) =>
  call('POST', '/api/chat/file-message/create', {
    token,
    body: { element_id: 2, file_name: 'a.bin', file_ext: 'bin', file_size_bytes: 5, info_hash: HASH, torrent_meta_json: { p2p_ready: true }, content: ' hi ', ...extra },
  });

describe('file messages', () => {
  test('create checks token, element and body, and relays the message with its file members', async () => {
    const alice = await tokenOf('member');
    const sock = await socketOf(await tokenOf('admin'));
    assert.equal((await create(undefined)).status, 401);
    for (const [extra, status] of [
      [{ element_id: 999 }, 404],
      [{ file_size_bytes: 0 }, 400],
      [{ info_hash: 'ab'.repeat(19) + 'a' }, 400],
      [{ info_hash: 'local-not-a-uuid' }, 400],
      [{ torrent_meta_json: [1] }, 400],
    ]) {
      assert.equal((await create(alice, extra)).status, status, JSON.stringify(extra));
    }
    assert.equal((await call('POST', '/api/chat/file-message/create', { token: alice, body: '[1]' })).status, 400);
    const ok = await create(alice, { info_hash: 'local-12345678-1234-4234-8234-123456789abc' });
    assert.equal(ok.status, 200);
    assert.ok(Number.isInteger(ok.json.file_message_id) && Number.isInteger(ok.json.chat_message_id));
    const frame = await sock.waitFor((f) => f.id === ok.json.chat_message_id);
    assert.equal(frame.type, undefined);
    assert.deepEqual(
      { id: frame.file_message_id, name: frame.file_name, size: frame.file_size_bytes, content: frame.content, meta: frame.file_torrent_meta_json },
      { id: ok.json.file_message_id, name: 'a.bin', size: 5, content: 'hi', meta: '{"p2p_ready":true}' },
    );
    sock.ws.close();
  });

  test('peer-states give the counts; a change is pushed; a member leaving with the last socket is dropped', async () => {
    const sender = await tokenOf('member');
    const receiver = await tokenOf('moderator');
    const watch = await socketOf(await tokenOf('admin'));
    const rsock = await socketOf(receiver);
    const { json: made } = await create(sender);
    const path = `/api/chat/file-message/${made.file_message_id}`;
    assert.equal((await call('POST', `${path}/peer-state`, { token: sender, body: { state: 'flying', progress: 0 } })).status, 400);
    assert.equal((await call('POST', `/api/chat/file-message/9999/peer-state`, { token: sender, body: { state: 'seeding', progress: 1 } })).status, 404);
    assert.deepEqual((await call('POST', `${path}/peer-state`, { token: sender, body: { state: 'seeding', progress: 1 } })).json, { file_seeds: 1, file_peers: 1 });
    assert.deepEqual((await call('POST', `${path}/peer-state`, { token: receiver, body: { state: 'downloading', progress: 0.5 } })).json, { file_seeds: 1, file_peers: 2 });
    await watch.waitFor((f) => f.type === 'file_swarm_update' && f.file_peers === 2);
    rsock.ws.close();
    const dropped = await watch.waitFor((f) => f.type === 'file_swarm_update' && f.file_message_id === made.file_message_id && f.file_peers === 1);
    assert.equal(dropped.file_seeds, 1);
    const seen = await call('GET', '/__dev/transfers');
    const entry = seen.json.files.find((f) => f.file_message_id === made.file_message_id);
    assert.equal(entry.message.file_seeds, 1);
    assert.equal(entry.requests.peer_state, 3);
    watch.ws.close();
  });

  test('announces: bad bodies refused, the peer list leaves out the asker', async () => {
    const a = await tokenOf('member');
    const b = await tokenOf('novice');
    const { json: made } = await create(a);
    const path = `/api/chat/file-message/${made.file_message_id}/p2p`;
    for (const body of [{ listen_port: 0, local_ip: '10.0.0.1' }, { listen_port: 70000, local_ip: '10.0.0.1' }, { listen_port: 43000, local_ip: '' }, { listen_port: 1.5, local_ip: '1.2.3.4' }]) {
      assert.equal((await call('POST', `${path}/announce`, { token: a, body })).status, 400);
    }
    assert.equal((await call('POST', `${path}/announce`, { token: a, body: { listen_port: 43000, local_ip: '10.0.0.1', info_hash: HASH } })).status, 200);
    assert.equal((await call('POST', `${path}/announce`, { token: b, body: { listen_port: 43001, local_ip: 'fd00::2' } })).status, 200);
    assert.deepEqual((await call('GET', `${path}/peers`, { token: a })).json, { peers: ['[fd00::2]:43001'] });
    assert.deepEqual((await call('GET', `${path}/peers`, { token: b })).json, { peers: ['10.0.0.1:43000'] });
    assert.equal((await call('GET', `${path}/peers`)).status, 401);
  });

  test('copies: the sender alone uploads; inline above 20 MiB is 413; relay carries its size header', async () => {
    const a = await tokenOf('member');
    const b = await tokenOf('moderator');
    const { json: made } = await create(a);
    const path = `/api/chat/file-message/${made.file_message_id}`;
    assert.equal((await call('GET', `${path}/inline`, { token: b })).status, 404);
    assert.equal((await call('POST', `${path}/inline`, { token: b, raw: Buffer.from('hello') })).status, 403);
    assert.equal((await call('POST', `${path}/inline`, { token: a, raw: Buffer.alloc(20 * 1024 * 1024 + 1) })).status, 413);
    assert.equal((await call('POST', `${path}/inline`, { token: a, raw: Buffer.from('hello') })).status, 200);
    assert.equal((await call('GET', `${path}/inline`, { token: b })).buf.toString(), 'hello');
    const big = Buffer.alloc(3 * 1024 * 1024, 7);
    assert.equal((await call('POST', `${path}/relay`, { token: a, raw: big })).status, 200);
    const got = await call('GET', `${path}/relay`, { token: b });
    assert.equal(got.headers.get('x-corvane-file-size'), String(big.length));
    assert.ok(got.buf.equals(big));
    const entry = (await call('GET', '/__dev/transfers')).json.files.find((f) => f.file_message_id === made.file_message_id);
    assert.deepEqual([entry.inline_bytes, entry.relay_bytes, entry.requests.inline_get, entry.requests.relay_get], [5, big.length, 2, 1]);
  });

  test('a file message deleted with its chat message answers 404 afterwards', async () => {
    const author = await tokenOf('member');
    const watch = await socketOf(await tokenOf('admin'));
    const { json: made } = await create(author);
    const id = made.chat_message_id;
    assert.equal((await call('POST', `/api/chat/${id}/delete`, { token: author, body: { action: 'delete' } })).status, 200);
    await watch.waitFor((f) => f.type === 'message_deleted' && f.message_id === id);
    await watch.waitFor((f) => f.type === 'message_final_deleted' && f.message_id === id);
    const path = `/api/chat/file-message/${made.file_message_id}/peer-state`;
    assert.equal((await call('POST', path, { token: author, body: { state: 'seeding', progress: 1 } })).status, 404);
    const { json: other } = await create(author);
    assert.equal((await call('POST', `/api/chat/${other.chat_message_id}/delete`, { token: await tokenOf('moderator'), body: { action: 'delete_now' } })).status, 200);
    await watch.waitFor((f) => f.type === 'message_final_deleted' && f.message_id === other.chat_message_id);
    watch.ws.close();
  });
});
