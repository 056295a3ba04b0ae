// Bundled into the transfer benchmark's page: one polling pass over 100 seeding and 20
// downloading tasks against an answering native side, with the page's real web storage.
import { normalizeChatMessage } from '$chat/chatMessage';
import { disposeTransferEngine, installTransferEngine } from '$transfer/frames';
import { fakeHost } from '$transfer/testing/fakeHost';

/** Counts the bytes and writes that go to web storage while `fn` runs. */
function meterStorage() {
  const writes: Record<string, number> = {};
  let bytes = 0;
  const original = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key: string, value: string) {
    writes[key] = (writes[key] ?? 0) + 1;
    bytes += key.length + value.length;
    return original.call(this, key, value);
  };
  return { writes, bytes: () => bytes, stop: () => (Storage.prototype.setItem = original) };
}

const quiet = { log: () => {}, warn: () => {}, error: () => {} };

export async function pollingPass(seeding: number, downloading: number) {
  localStorage.clear();
  const messages = Array.from({ length: seeding + downloading }, (_, i) =>
    normalizeChatMessage({ id: 1000 + i, user_id: '2', element_id: 10, created_at: '2026-12-15T10:00:00Z', file_message_id: i + 1, file_name: `f${i + 1}.bin`, file_size_bytes: 1 << 20, file_seeds: 1, file_peers: 2 }),
  );
  const host = fakeHost({ messages });
  const native = async (cmd: string, args: Record<string, unknown> = {}) => {
    const id = Number(args.fileMessageId);
    if (cmd === 'p2p_get_transfer_status')
      return id <= seeding
        ? { available: true, state: 'completed', progress_percent: 100, uploaded_bytes: id * 10, download_speed_mbps: 0, upload_speed_mbps: 0.3, info_hash: 'b'.repeat(40), completed_path: `/dl/f${id}.bin` }
        : { available: true, state: 'live', progress_percent: 30 + (id % 50), uploaded_bytes: 0, download_speed_mbps: 2.5, upload_speed_mbps: 0.1 };
    if (cmd === 'p2p_get_advertise_address') return { ip: '127.0.0.1', port: 43000 };
    if (cmd === 'get_or_create_transfer_download_dir') return '/dl';
    if (cmd === 'append_transfer_debug_log_lines') return '/dl/x.log';
    return null;
  };
  const fetchOk = (async () => new Response('{"file_seeds":1,"file_peers":2}', { status: 200 })) as typeof fetch;
  const t = installTransferEngine(host, { native, fetch: fetchOk, storage: localStorage, log: quiet });
  for (let i = 1; i <= seeding + downloading; i++) {
    const m = messages[i - 1];
    t.engine.store.ensureTask(m, 'manual');
    if (i <= seeding) t.engine.store.recordSeedingTask(i, m.id, m.file_name, 1 << 20, `/dl/f${i}.bin`, null);
    else t.engine.store.setStateQuietly(i, { state: 'downloading', progress: 10 });
  }
  // A first pass settles the debug lines and announces, as a running page would have.
  await t.receiving.pollActiveTransfers();
  await new Promise((r) => setTimeout(r, 50));
  const meter = meterStorage();
  const t0 = performance.now();
  await t.receiving.pollActiveTransfers();
  const ms = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 50));
  meter.stop();
  disposeTransferEngine();
  return { ms, bytes: meter.bytes(), writes: meter.writes };
}
