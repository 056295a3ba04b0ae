// @vitest-environment happy-dom
// The transfer panel over 1,000 tasks and the smart-attachment pass over 1,000 messages, each
// beside a reference measured in the same run.
// Usage: cd web && npx vitest bench --run bench/transfer-panel.bench.ts
import { bench, describe } from 'vitest';
import { normalizeChatMessage } from '../chat/chatMessage';
import { installTransferEngine } from '../transfer/frames';
import { transferPanelView } from '../transfer/panelView';
import { SmartLocalPaths } from '../transfer/smartModel';
import { SmartReceiving } from '../transfer/smartReceiving';
import { MemoryStorage, fakeHost, fileMessage, quiet, scriptedNative } from '../transfer/testing/fakeHost';

const t = installTransferEngine(fakeHost({ messages: [] }), { native: scriptedNative({}), storage: new MemoryStorage(), log: quiet });
for (let i = 1; i <= 1000; i++) {
  const m = fileMessage({ id: 10_000 + i, file_message_id: i, file_name: `файл-${i}.bin` });
  if (i % 2 === 0) t.engine.store.recordSeedingTask(i, 10_000 + i, `файл-${i}.bin`, 1000 * i, `/dl/файл-${i}.bin`, null);
  else t.engine.store.ensureTask(m, 'auto');
}
t.panel.openTransferPanel();
t.panel.selectTab('seeding');

let tick = 0;
describe('transfer panel, 1,000 tasks', () => {
  bench('panel picture (every row of both tabs)', () => void transferPanelView());
  bench('a polling pass that changes every row, then the picture', () => {
    tick++;
    for (const task of t.engine.store.tasks) t.engine.store.updateCounters(task.fileMessageId, { downloadSpeedMbps: tick % 7, uploadSpeedMbps: tick % 5 });
    void transferPanelView();
  });
  bench('reference: one map over the 1,000 tasks', () => void t.engine.store.tasks.map((x) => `${x.fileName} · ${x.state}`));
});

// 1,000 messages with 2,000 ready attachments, receipts and local copies known, previews made.
const messages = Array.from({ length: 1000 }, (_, i) =>
  normalizeChatMessage({
    id: i + 1,
    user_id: '2',
    element_id: 2,
    content: '',
    created_at: '2026-12-16T10:00:00Z',
    smart_attachments_json: JSON.stringify([0, 1].map((k) => ({ id: 2 * i + k + 1, category: 'document', file_name: `d${i}.pdf`, file_size_bytes: 10, mime_type: 'application/pdf', storage_state: 'ready' }))),
  }),
);
const storage = new MemoryStorage();
const paths = new SmartLocalPaths(() => storage);
let requests = 0;
const receiving = new SmartReceiving({
  apiUrl: 'http://svc',
  token: () => 't',
  username: () => 'a',
  clientInstanceId: () => 'cv-bench',
  messages: () => messages,
  ensureDownloadDir: async () => '/dl',
  native: (async () => {
    requests++;
  }) as never,
  fetch: (async () => {
    requests++;
    return new Response('{}');
  }) as never,
  paths,
  changed: () => {},
});
for (let id = 1; id <= 2000; id++) {
  paths.map[String(id)] = `/dl/${id}.pdf`;
  receiving.receipts.set(id, 'downloaded');
  receiving.local.set(id, { localPath: `/dl/${id}.pdf`, state: 'ready', error: null, mediaObjectUrl: null });
}

describe('smart attachments, 1,000 messages with 2,000 known attachments', () => {
  bench('syncSmartAttachments pass (requests made are counted)', async () => {
    await receiving.syncSmartAttachments(messages);
    if (requests !== 0) throw new Error(`a pass made ${requests} requests`);
  });
  bench('reference: reading every message\'s attachment list', () => {
    let n = 0;
    for (const m of messages) n += JSON.parse(m.smart_attachments_json ?? '[]').length;
    void n;
  });
});
