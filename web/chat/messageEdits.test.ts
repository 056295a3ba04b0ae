import { afterEach, describe, expect, it, vi } from 'vitest';
import { normalizeChatMessage, type ChatMessage } from './chatMessage';
import type { ChatDialogs } from './dialogs';
import { MessageEdits, canDeleteMessage, canEditMessage } from './messageEdits';
import { detectComposerLink } from './linkPreview';
import { httpDouble, type Route } from './testing/httpDouble';
import { quietLog } from './testing/fakeSocket';

const NOW = Date.parse('2026-12-15T12:00:00Z');
const hoursAgo = (h: number) => new Date(NOW - h * 3600_000).toISOString();
const msg = (extra: Record<string, unknown>): ChatMessage =>
  normalizeChatMessage({ id: 1, user_id: 'me', username: 'me', element_id: 3, content: 'текст', created_at: hoursAgo(1), ...extra });

describe('rights', () => {
  it.each([
    ['own, 23 h', msg({ created_at: hoursAgo(23) }), 'member', true],
    ['own, 25 h, even the owner', msg({ created_at: hoursAgo(25) }), 'super-admin', false],
    ['another member, 25 h, the owner', msg({ user_id: 'x', created_at: hoursAgo(25) }), 'super-admin', true],
    ['another member, an admin', msg({ user_id: 'x' }), 'admin', false],
    ['a system line, the owner', msg({ user_id: 'x', message_kind: 'system' }), 'super-admin', false],
    ['a wake alarm, own', msg({ message_kind: 'wake_alarm' }), 'member', false],
  ])('edit: %s', (_name, m, role, expected) => {
    expect(canEditMessage(m, 'me', role, NOW)).toBe(expected);
  });

  const other = (role: string, extra: Record<string, unknown> = {}) => msg({ user_id: 'x', role, ...extra });
  const broadcast = (role: string) => other(role, { message_kind: 'system', system_event_type: 'broadcast_notice' });
  it.each([
    ['a moderator, an admin\'s message', other('admin'), 'moderator', null, false],
    ['a moderator, an admin\'s message where the element allows', other('admin'), 'moderator', { can_delete_messages: true }, true],
    ['an admin, a moderator\'s message', other('moderator'), 'admin', null, true],
    ['a moderator, a message of an unknown role', other('guest'), 'moderator', null, true],
    ['a member, another member\'s', other('member'), 'member', null, false],
    ['a member, own', msg({ role: 'member' }), 'member', null, true],
    ['a moderator, a moderator\'s notice', broadcast('moderator'), 'moderator', null, true],
    ['a moderator, an admin\'s notice', broadcast('admin'), 'moderator', null, false],
    ['an admin, a wake alarm', other('member', { message_kind: 'wake_alarm' }), 'admin', null, true],
    ['a moderator, a wake alarm', other('member', { message_kind: 'wake_alarm' }), 'moderator', null, false],
    ['an admin, a system line', other('admin', { message_kind: 'system' }), 'admin', null, false],
    ['the owner, a birthday greeting', other('admin', { message_kind: 'system', system_event_type: 'birthday_greeting' }), 'super-admin', null, true],
  ])('delete: %s', (_name, m, role, current, expected) => {
    expect(canDeleteMessage(m, 'me', role, current)).toBe(expected);
  });
});

describe('the address of the edit preview', () => {
  it.each([
    ['see https://example.org/a?b=1).', 'https://example.org/a?b=1'],
    ['<a href="http://x.test/p">x</a>', 'http://x.test/p'],
    ['HTTPS://UP.test/!?', 'https://up.test/'],
    ['ftp://no.test and http://', null],
    ['нет ссылок', null],
  ])('%s', (text, url) => expect(detectComposerLink(text)).toBe(url));
});

function setup(routes: Record<string, Route> = {}, messages: ChatMessage[] = [msg({})]) {
  const http = httpDouble(routes);
  const seen = { alerts: [] as string[], confirms: [] as string[], answer: true };
  const dialogs: ChatDialogs = {
    confirm: async (m) => {
      seen.confirms.push(m);
      return seen.answer;
    },
    alert: (m) => void seen.alerts.push(m),
  };
  let list = messages;
  const edits = new MessageEdits({
    api: { origin: () => 'http://svc', token: () => 'tok', fetch: http.fetch },
    dialogs,
    log: quietLog,
    changed: () => {},
    ownUserId: () => 'me',
    role: () => 'member',
    messages: () => list,
    update: (id, change) => {
      list = list.map((m) => (m.id === id ? change(m) : m));
      return true;
    },
    remove: (id) => {
      list = list.filter((m) => m.id !== id);
      return true;
    },
    now: () => NOW,
  });
  return { edits, http, seen, list: () => list };
}

afterEach(() => vi.useRealTimers());

describe('preparing the edit preview', () => {
  it('waits 700 ms after the last change, forgets a dismissal for another address and ignores stale answers', async () => {
    vi.useFakeTimers();
    let answers: Record<string, { status?: number; body?: unknown }> = {};
    const { edits, http } = setup({ 'GET /api/chat/link-preview': (_b, url) => answers[url.searchParams.get('url')!] ?? { status: 204 } });
    answers = { 'https://a.test/': { body: { url: 'https://a.test/', title: 'A' } }, 'https://b.test/': { status: 502 } };
    edits.startEdit(msg({ content: 'старое' }));
    edits.setEditText('https://z.test/');
    await vi.advanceTimersByTimeAsync(500);
    edits.setEditText('https://a.test/');
    await vi.advanceTimersByTimeAsync(500);
    // The same address while it loads changes nothing.
    edits.setEditText('https://a.test/ ещё');
    expect(http.requests).toHaveLength(0);
    expect(edits.preview.loading).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(http.requests.map((r) => r.key)).toEqual(['GET /api/chat/link-preview']);
    expect(edits.preview.preview?.title).toBe('A');
    edits.dismissPreview();
    edits.setEditText('https://a.test/ снова');
    expect(edits.preview).toMatchObject({ preview: null, loading: false, dismissedUrl: 'https://a.test/' });
    edits.setEditText('https://b.test/');
    expect(edits.preview.dismissedUrl).toBeNull();
    await vi.advanceTimersByTimeAsync(700);
    expect(edits.preview).toMatchObject({ preview: null, reason: 'preview_unavailable_502' });
  });

  it('an answer that arrives after the address changed is dropped', async () => {
    vi.useFakeTimers();
    let release: () => void = () => {};
    const { edits } = setup({
      'GET /api/chat/link-preview': async (_b, url) => {
        if (url.searchParams.get('url') === 'https://slow.test/') await new Promise<void>((r) => (release = r));
        return { body: { url: url.searchParams.get('url'), title: url.searchParams.get('url') } };
      },
    });
    edits.startEdit(msg({}));
    edits.setEditText('https://slow.test/');
    await vi.advanceTimersByTimeAsync(700);
    edits.setEditText('https://fast.test/');
    await vi.advanceTimersByTimeAsync(700);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(edits.preview.preview?.title).toBe('https://fast.test/');
  });
});

describe('saving an edit', () => {
  it('a blank text without HTML+ is refused before any request; a saved edit takes the answer', async () => {
    const { edits, http, seen, list } = setup({
      'PUT /api/chat/1/edit': (body) => ({ body: { content: (body as { content: string }).content, edited_at: 'T', link_preview_json: null } }),
    });
    edits.startEdit(list()[0]);
    edits.setEditText('   ');
    await edits.saveEdit();
    expect(seen.alerts).toEqual(['Сообщение не может быть пустым без текста и без HTML+!']);
    expect(http.requests).toHaveLength(0);
    edits.setEditText(' новое ');
    await edits.saveEdit();
    expect(http.sent('PUT /api/chat/1/edit')[0].body).toEqual({ content: ' новое ', link_preview_json: null, embed_payload_json: null });
    expect(list()[0]).toMatchObject({ content: ' новое ', edited_at: 'T' });
    expect(edits.editedId).toBeNull();
  });

  it('a refused edit shows the status and the service text', async () => {
    const { edits, seen, list } = setup({ 'PUT /api/chat/1/edit': () => ({ status: 403, body: { message: 'Чужое' } }) });
    edits.startEdit(list()[0]);
    await edits.saveEdit();
    expect(seen.alerts).toEqual(['Ошибка редактирования: 403 Чужое']);
    expect(edits.editedId).toBe(1);
  });
});

describe('deleting and restoring', () => {
  it('two countdowns run at once; a restore ends one, the other runs out', async () => {
    vi.useFakeTimers();
    const ok = () => ({ body: { ok: true } });
    const { edits } = setup({ 'POST /api/chat/1/delete': ok, 'POST /api/chat/2/delete': ok, 'POST /api/chat/1/restore': ok }, [msg({ id: 1 }), msg({ id: 2 })]);
    await edits.deleteMessage({ id: 1 });
    await vi.advanceTimersByTimeAsync(5000);
    await edits.deleteMessage({ id: 2 });
    expect([edits.restoreSecondsLeft(1), edits.restoreSecondsLeft(2)]).toEqual([25, 30]);
    expect(edits.recentlyDeletedId).toBe(2);
    await edits.restoreMessage(1);
    expect(edits.restoreSecondsLeft(1)).toBeNull();
    await vi.advanceTimersByTimeAsync(29_000);
    expect(edits.restoreSecondsLeft(2)).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(edits.restoreSecondsLeft(2)).toBeNull();
  });

  it('frames: another member\'s deletion gives no restore; a final deletion removes the message; an edit without a preview keeps the old one', async () => {
    const { edits, list } = setup({}, [msg({ id: 1, link_preview_json: { url: 'https://a.test/' } }), msg({ id: 2 })]);
    edits.messageChanged({ type: 'message_edited', message_id: 1, message: { id: 1, content: 'новое', edited_at: 'T' } });
    expect(list()[0]).toMatchObject({ content: 'новое', edited_at: 'T', link_preview_json: JSON.stringify({ url: 'https://a.test/' }) });
    edits.messageChanged({ type: 'message_deleted', message_id: '2' });
    expect(edits.recentlyDeletedId).toBe(2);
    expect(edits.restoreSecondsLeft(2)).toBeNull();
    edits.messageChanged({ type: 'message_final_deleted', message_id: 2 });
    expect(list().map((m) => m.id)).toEqual([1]);
    expect(edits.recentlyDeletedId).toBeNull();
  });

  it('failures keep the list and say why', async () => {
    const { edits, seen } = setup({ 'POST /api/chat/1/delete': () => ({ status: 403, body: { message: 'Нельзя' } }), 'POST /api/chat/1/restore': () => ({ status: 409 }) });
    await edits.deleteMessage({ id: 1 });
    await edits.restoreMessage(1);
    expect(seen.alerts).toEqual(['Ошибка удаления: 403 Нельзя', 'Ошибка восстановления: 409']);
    expect(edits.restoreSecondsLeft(1)).toBeNull();
  });

  it('an immediate deletion asks first unless told not to, and refuses a bad id with the error dialog', async () => {
    const { edits, http, seen } = setup({ 'POST /api/chat/1/delete': () => ({ body: {} }) });
    seen.answer = false;
    await edits.deleteMessageNow({ id: 1 });
    expect(http.requests).toHaveLength(0);
    await edits.deleteMessageNow({ id: 1 }, true);
    expect(http.sent('POST /api/chat/1/delete')[0].body).toEqual({ action: 'delete_now' });
    expect(seen.confirms).toEqual(['Удалить торрент-сообщение сразу, без 30 секунд на восстановление?']);
    const errors = vi.spyOn(quietLog, 'error');
    await expect(edits.deleteMessageNow({ id: 'x' })).resolves.toBeUndefined();
    expect(seen.confirms.at(-1)).toBe('Ошибка удаления: Некорректный ID сообщения');
    expect((errors.mock.calls.at(-1) as unknown[] | undefined)?.[0]).toBe('Ошибка мгновенного удаления:');
    expect(http.requests).toHaveLength(1);
    errors.mockRestore();
  });
});
