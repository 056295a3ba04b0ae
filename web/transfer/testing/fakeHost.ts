// Test doubles of the transfer engine's surroundings: a host over a plain message list (or a chat
// timeline), web storage in memory that counts its writes, and a scripted native bridge.
import { normalizeChatMessage, type ChatMessage } from '$chat/chatMessage';
import type { ChatTimeline } from '$chat/timeline';
import type { NativeInvoke } from '../constants';
import type { DialogPort, TransferHost } from '../engine';

export const quiet = { log: () => {}, warn: () => {}, error: () => {} };

/** A dialog port that notes each question and message; `answer` and `folder` are what it answers. */
export function recordingDialog() {
  const dialog = { confirms: [] as string[], messages: [] as string[], answer: true, folder: null as string | null };
  const port: DialogPort = {
    confirm: async (m) => (dialog.confirms.push(m), dialog.answer),
    message: async (m) => void dialog.messages.push(m),
    openFiles: async () => dialog.folder,
  };
  return Object.assign(dialog, { port });
}

export class MemoryStorage implements Storage {
  map = new Map<string, string>();
  writes: Array<[string, string]> = [];
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  setItem(k: string, v: string) {
    this.writes.push([k, v]);
    this.map.set(k, String(v));
  }
}

export interface FakeHostState {
  messages: ChatMessage[];
  token: string;
  userId: string;
  username: string;
  elementId: number | null;
  connected: boolean;
}

export function fakeHost(init: Partial<FakeHostState> = {}, apiUrl = 'http://svc'): TransferHost & { state: FakeHostState } {
  const state: FakeHostState = { messages: [], token: 't', userId: '1', username: 'alice', elementId: 10, connected: true, ...init };
  return {
    state,
    apiUrl,
    token: () => state.token,
    userId: () => state.userId,
    username: () => state.username,
    profile: () => ({ gameNickname: '', realName: '', role: 'member' }),
    currentElementId: () => state.elementId,
    messages: () => state.messages,
    updateFileMessages: (id, change) => {
      let hit = false;
      state.messages = state.messages.map((m) => {
        if (m.file_message_id !== id) return m;
        hit = true;
        return change(m);
      });
      return hit;
    },
    appendMessage: (m) => {
      state.messages = [...state.messages, m];
    },
    hasMessage: (id) => state.messages.some((m) => m.id === id),
    connected: () => state.connected,
    changed: () => {},
    scrollToBottom: () => {},
  };
}

export function transferHostOver(timeline: ChatTimeline): TransferHost {
  return {
    apiUrl: 'http://svc',
    token: () => 't',
    userId: () => timeline.ownUserId,
    username: () => 'alice',
    profile: () => ({ gameNickname: '', realName: '', role: 'member' }),
    currentElementId: () => timeline.elementId,
    messages: () => timeline.messages,
    updateFileMessages: (id, change) => timeline.updateWhere((m) => m.file_message_id === id, change),
    appendMessage: (m) => timeline.append(m),
    hasMessage: (id) => timeline.hasMessage(id),
    connected: () => true,
    changed: () => {},
    scrollToBottom: () => {},
  };
}

export function fileMessage(extra: Record<string, unknown> = {}): ChatMessage {
  return normalizeChatMessage({
    id: 100,
    user_id: '2',
    username: 'bob',
    element_id: 10,
    content: '',
    created_at: '2026-12-15T10:00:00Z',
    file_message_id: 42,
    file_name: 'a.bin',
    file_size_bytes: 1000,
    file_info_hash: 'a'.repeat(40),
    ...extra,
  });
}

export type NativeScript = Record<string, (args: Record<string, unknown>) => unknown>;

/** A native bridge answering from a script; every call is recorded; unknown commands reject. */
export function scriptedNative(script: NativeScript): NativeInvoke & { calls: Array<{ cmd: string; args: Record<string, unknown> }> } {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const fn = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const handler = script[cmd];
    if (!handler) throw `command ${cmd} not found`;
    return handler(args);
  }) as NativeInvoke & { calls: typeof calls };
  fn.calls = calls;
  return fn;
}

export interface FakeRequest {
  method: string;
  url: string;
  body: unknown;
  headers: Record<string, string>;
  signal?: AbortSignal | null;
}

/** fetch answered by a router function; requests are recorded. */
export function scriptedFetch(route: (req: FakeRequest) => Response | Promise<Response>) {
  const requests: FakeRequest[] = [];
  const f = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers ?? {}).forEach((v, k) => (headers[k] = v));
    let body: unknown = init.body;
    if (typeof body === 'string') {
      try {
        body = JSON.parse(body);
      } catch {
        /* text */
      }
    }
    const req = { method: init.method ?? 'GET', url: String(input), body, headers, signal: init.signal };
    requests.push(req);
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    return route(req);
  }) as typeof fetch;
  return { fetch: f, requests };
}

export const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
