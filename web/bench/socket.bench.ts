// The chat socket's per-frame work before a frame reaches its owner: a burst of 1,000 chat frames
// with 500 members online and the console silent as in production, beside a reference measured in
// the same run: the same frames parsed alone, which no page can leave out. Then the record the
// page keeps of each (normalised), beside the frames copied alone.
// Usage: cd web && npx vitest bench --run bench/socket.bench.ts
import { bench, describe } from 'vitest';
import { normalizeChatMessage } from '../chat/chatMessage';
import { ChatSocketHub, type SocketLike } from '../chat/chatSocketHub';
import { silenceProductionConsole } from '../shell/consoleCapture';

silenceProductionConsole();
const online = Array.from({ length: 500 }, (_, i) => String(1000 + i));
const frames = Array.from({ length: 1000 }, (_, i) =>
  JSON.stringify({ id: 10_000_000 + i, user_id: 2, username: 'admin', element_id: 2, content: `<p>Пачка ${i}</p>`, created_at: '2026-12-19T12:00:00.000Z' }),
);

let socket: SocketLike | null = null;
const hub = new ChatSocketHub({
  url: () => 'ws://127.0.0.1:1/api/chat/ws',
  createSocket: () => (socket = { readyState: 1, send() {}, close() {}, onopen: null, onclose: null, onerror: null, onmessage: null }),
  dispatch: () => undefined,
  saveDraft() {},
  reload() {},
  onlineUserIds: () => online,
  log: console,
});
hub.connect();

describe('1,000 chat frames, 500 members online, console silent', () => {
  bench('reference: the frames parsed alone', () => {
    for (const f of frames) JSON.parse(f);
  });
  bench('the socket hub, each frame to its owner', () => {
    for (const data of frames) socket!.onmessage!({ data });
  });
});

const parsed = frames.map((f) => JSON.parse(f) as Record<string, unknown>);
describe("1,000 chat frames, each frame's record", () => {
  bench('reference: the frames copied alone', () => {
    for (const raw of parsed) void { ...raw };
  });
  bench('the record the page keeps of each', () => {
    for (const raw of parsed) normalizeChatMessage(raw);
  });
});
