import { describe, expect, it } from 'vitest';
import { authorLabel, chatTimeText, normalizeChatMessage, repairText } from './chatMessage';
import { normalizeSystemEventType, readId, readPositiveId } from './ids';
import { normalizeJsonField, parseEmbedPayloadJson, parseLinkPreviewJson } from './jsonFields';

// The UTF-8 bytes of a word read as code page 1251, as an older service stored them.
function garble(word: string): string {
  const bytes = new TextEncoder().encode(word);
  return new TextDecoder('windows-1251').decode(bytes);
}

describe('readId', () => {
  it.each([
    [12, 12],
    [12.7, 12.7],
    ['12', 12],
    [' 12 ', 12],
    ['1e3', 1000],
    ['', null],
    ['   ', null],
    ['abc', null],
    [NaN, null],
    [Infinity, null],
    [null, null],
    [undefined, null],
    [true, null],
    [[1], null],
  ])('readId(%o) = %o', (value, expected) => {
    expect(readId(value)).toBe(expected);
  });

  it.each([
    [12.7, 12],
    ['3', 3],
    [0, null],
    [0.5, null],
    [-4, null],
    ['x', null],
  ])('readPositiveId(%o) = %o', (value, expected) => {
    expect(readPositiveId(value)).toBe(expected);
  });

  it.each([
    ['user_entered_room', 'room_enter'],
    ['user_left_room', 'room_leave'],
    ['user_moved_room', 'room_member_moved'],
    ['wake_alarm_message', 'wake_alarm'],
    ['  broadcast_notice ', 'broadcast_notice'],
    [undefined, ''],
  ])('normalizeSystemEventType(%o) = %o', (value, expected) => {
    expect(normalizeSystemEventType(value)).toBe(expected);
  });
});

describe('normalizeChatMessage', () => {
  it('applies the defaults and reads the numeric members', () => {
    const m = normalizeChatMessage({ id: '7', element_id: '3', reply_to_message_id: '5', file_size_bytes: 'x', extra: 1 });
    expect(m).toMatchObject({
      id: 7,
      element_id: 3,
      reply_to_message_id: 5,
      file_size_bytes: null,
      role: 'novice',
      message_kind: 'user',
      message_scope: 'element',
      system_event_type: null,
      content: '',
      extra: 1,
      smart_attachments: [],
    });
    expect(normalizeChatMessage({ id: 'abc' }).id).toBe(0);
  });

  it("keeps the frame's other fields as fields, whatever their names", () => {
    const m = normalizeChatMessage(JSON.parse('{"id":1,"content":"a","__proto__":{"role":"admin"},"constructor":"c","toString":"t"}'));
    expect(Object.getPrototypeOf(m)).toBe(Object.prototype);
    expect(m.role).toBe('novice');
    expect(Object.keys(m)).toEqual(expect.arrayContaining(['__proto__', 'constructor', 'toString']));
    expect([m.constructor, m.toString]).toEqual(['c', 't']);
  });

  it('repairs the garbled presence words in content and reply previews', () => {
    for (const word of ['покинул', 'зашёл', 'вошёл', 'вышел']) {
      expect(garble(word)).not.toBe(word);
      expect(repairText(`Иван ${garble(word)} в комнату`)).toBe(`Иван ${word} в комнату`);
    }
    // Several words, one of them twice, in one text.
    expect(repairText(`${garble('зашёл')}, ${garble('вышел')} и снова ${garble('зашёл')}`)).toBe('зашёл, вышел и снова зашёл');
    const m = normalizeChatMessage({ content: `Ольга ${garble('вошёл')}`, reply_preview_content: garble('вышел') });
    expect([m.content, m.reply_preview_content]).toEqual(['Ольга вошёл', 'вышел']);
  });

  it('smart attachments come from their JSON text, else from the frame\'s list', () => {
    expect(normalizeChatMessage({ smart_attachments_json: '[{"id":1}]' }).smart_attachments).toEqual([{ id: 1 }]);
    expect(normalizeChatMessage({ smart_attachments_json: '{"id":1}' }).smart_attachments).toEqual([]);
    expect(normalizeChatMessage({ smart_attachments: [{ id: 2 }] }).smart_attachments).toEqual([{ id: 2 }]);
  });

  it.each([
    [null, null],
    ['  ', null],
    [' {"a":1} ', '{"a":1}'],
    [{ a: 1 }, '{"a":1}'],
    [[1], null],
    [5, null],
  ])('normalizeJsonField(%o) = %o', (value, expected) => {
    expect(normalizeJsonField(value)).toBe(expected);
  });

  // [value, as an embed record, as a link preview]
  const embed = { provider: 'youtube', embed_url: 'https://www.youtube-nocookie.com/embed/x' };
  const preview = { url: 'https://example.org/a', title: 'A' };
  it.each([
    [null, null, null],
    ['', null, null],
    [' \n ', null, null],
    ['null', null, null],
    ['[{"provider":"youtube","url":"https://example.org/"}]', null, null],
    [[embed], null, null],
    ['{not json', null, null],
    ['"text"', null, null],
    [42, null, null],
    ['{"provider":"  ","url":""}', null, null],
    ['{"provider":5,"url":5}', null, null],
    [` ${JSON.stringify(embed)} `, embed, null],
    [embed, embed, null],
    [JSON.stringify(preview), null, preview],
    [preview, null, preview],
  ])('the record readers on %o', (value, asEmbed, asPreview) => {
    expect(parseEmbedPayloadJson(value)).toEqual(asEmbed);
    expect(parseLinkPreviewJson(value)).toEqual(asPreview);
  });
});

describe('labels', () => {
  it.each([
    [{ real_name: 'Иван', game_nickname: 'Кормчий', username: 'member', role: 'member', custom_title: '' }, 'Иван [Кормчий] (Участник)'],
    [{ real_name: '', game_nickname: '', username: 'ann', role: 'admin', custom_title: '' }, 'ann (Админ)'],
    [{ real_name: '', game_nickname: '', username: '', role: 'x', custom_title: '' }, 'Пользователь (Пользователь)'],
    [{ real_name: 'О', game_nickname: 'С', username: 'o', role: 'super-admin', custom_title: 'Хозяйка' }, 'О [С] (Хозяйка)'],
  ])('authorLabel %#', (m, label) => {
    expect(authorLabel(m)).toBe(label);
  });

  it('time text: time of day within 12 hours, with the date after', () => {
    const now = new Date(2026, 11, 15, 20, 0).getTime();
    expect(chatTimeText(new Date(2026, 11, 15, 8, 1).toISOString(), now)).toBe('08:01');
    expect(chatTimeText(new Date(2026, 11, 15, 8, 0).toISOString(), now)).toBe('08:00 / 15.12.26');
    expect(chatTimeText('nonsense', now)).toBe('');
  });
});
