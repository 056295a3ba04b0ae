import { describe, expect, it } from 'vitest';
import { PendingMessages } from './pendingMessages';

function setup(socketOpen = true) {
  const sent: unknown[] = [];
  const socket = { open: socketOpen };
  const pending = new PendingMessages((frame) => {
    if (!socket.open) return false;
    sent.push(frame.content);
    return true;
  });
  return { pending, sent, socket };
}
const frame = (content: string, element_id = 7) => ({ content, element_id });
const shown = (p: PendingMessages) => p.items.map((i) => `${i.content}:${i.sent ? 'sent' : 'queued'}${i.failure ? `:${i.failure}` : ''}`);

describe('a sent message stays until the service answers for it', () => {
  it('goes when the service relays it back, only for the member who sent it, oldest first', () => {
    const { pending } = setup();
    pending.add(frame('привет'));
    pending.add(frame('привет'));
    pending.add(frame('пока', 8));
    expect(pending.confirm({ element_id: 7, content: 'привет', user_id: '9' }, '4')).toBe(false);
    expect(pending.confirm({ element_id: 9, content: 'привет', user_id: '4' }, '4')).toBe(false);
    expect(pending.confirm({ element_id: 7, content: ' привет ', user_id: 4 }, '4')).toBe(true);
    expect(shown(pending)).toEqual(['привет:sent', 'пока:sent']);
    expect(pending.forElement(8).map((p) => p.content)).toEqual(['пока']);
  });

  it('a text the service rewrote still answers the oldest one sent to that element', () => {
    const { pending } = setup();
    pending.add(frame('<p>a&nbsp;b</p>'));
    pending.add(frame('второе'));
    expect(pending.confirm({ element_id: 7, content: '<p>a b</p>', user_id: '4' }, '4')).toBe(true);
    expect(shown(pending)).toEqual(['второе:sent']);
  });

  it('a refusal marks the message with the service words and keeps it', () => {
    const { pending } = setup();
    pending.add(frame('нельзя'));
    pending.refused('Правила комнаты запрещают отправку текста');
    expect(shown(pending)).toEqual(['нельзя:sent:Правила комнаты запрещают отправку текста']);
  });

  it('a drop and the return: what the fresh history holds goes, the rest leaves again once', () => {
    const { pending, sent, socket } = setup();
    pending.add(frame('дошло'));
    pending.add(frame('потерялось'));
    socket.open = false;
    pending.lost();
    pending.add(frame('написано без связи'));
    expect(shown(pending)).toEqual(['дошло:queued', 'потерялось:queued', 'написано без связи:queued']);
    socket.open = true;
    pending.resume([{ element_id: 7, content: 'дошло', user_id: '4' }], '4');
    expect(shown(pending)).toEqual(['потерялось:sent', 'написано без связи:sent']);
    expect(sent).toEqual(['дошло', 'потерялось', 'потерялось', 'написано без связи']);
  });
});
