import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeChatMessage } from './chatMessage';
import {
  PendingImageFrames,
  TypingSignals,
  announcementTitle,
  buildReplyPreview,
  chatMessageFrame,
  formatFileSize,
  formatMegabytes,
  imageMessageFrame,
  messagePreviewText,
  replyQuotedText,
  pictureError,
  planSend,
  sendBlockReason,
  sendButtonTitle,
  toDisplayHtml,
  toStoredHtml,
  typingLine,
  uploadErrorText,
  type SendSnapshot,
} from './composer';

const ORIGIN = 'http://127.0.0.1:3000';

describe('stored and display forms', () => {
  it('only custom emoji under /uploads/ change', () => {
    const display = `<p>a<img class="custom-emoji" src="${ORIGIN}/uploads/e/1.png?v=2#x"><img src="${ORIGIN}/uploads/p.png"><img class='x custom-emoji' src='https://elsewhere/uploads/z.png'></p>`;
    const stored = toStoredHtml(display, ORIGIN);
    expect(stored).toBe(
      `<p>a<img class="custom-emoji" src="/uploads/e/1.png?v=2#x"><img src="${ORIGIN}/uploads/p.png"><img class='x custom-emoji' src='https://elsewhere/uploads/z.png'></p>`,
    );
    expect(toDisplayHtml(stored, ORIGIN)).toBe(display);
  });
});

describe('replyQuotedText', () => {
  it.each([
    ['a'.repeat(111), 110, `${'a'.repeat(110)}...`],
    ['a'.repeat(110), 110, 'a'.repeat(110)],
    ['<p>раз</p><p>два   три</p>', 110, 'раздва три'],
    ['<img class="custom-emoji" src="/uploads/e.png">', 110, '[Смайлик]'],
    ['<img src="/uploads/p.png">', 110, '[Картинка]'],
    ['<p> </p>', 110, '[Сообщение]'],
    ['x'.repeat(400), 320, `${'x'.repeat(320)}...`],
  ])('%s cut at %i → %s', (html, limit, text) => {
    expect(replyQuotedText(html, limit)).toBe(text);
  });
});

describe('messagePreviewText', () => {
  it.each([
    [{ content: '<p>Привет,   <b>мир</b></p>' }, 'Привет, мир'],
    [{ content: '<img class="custom-emoji" src="/uploads/a.png"> ok' }, '[Смайлик] ok'],
    [{ content: '', image_url: '/uploads/p.png' }, '[Изображение]'],
    [{ content: 'смотри', image_url: '/uploads/p.png' }, 'смотри • [Изображение]'],
    [{ content: '' }, '[Сообщение]'],
    [{ content: '', link_preview_json: '{"url":"https://a.ru","site_name":"A","title":"Новости A"}' }, '[Ссылка] Новости A'],
    [{ content: 'x', link_preview_json: '{"url":"https://a.ru","site_name":"A","title":"T"}' }, 'x • [Ссылка] A: T'],
    [{ content: '', embed_payload_json: '{"provider":"youtube","title":"Клип","source_url":"https://www.youtube.com/watch?v=1"}' }, '[YouTube] Клип youtube.com/watch?v=1'],
    [{ content: '', file_message_id: 3, file_name: 'a.zip', file_ext: 'zip', file_size_bytes: 1536 }, '[Файл] a.zip ZIP 1.50 KB'],
    [{ content: 'a'.repeat(111) }, `${'a'.repeat(110)}...`],
  ])('%o → %s', (m, text) => {
    expect(messagePreviewText(m)).toBe(text);
  });

  it.each([
    [512, '512 B'],
    [1024, '1.00 KB'],
    [10 * 1024, '10.0 KB'],
    [150 * 1024 * 1024, '150 MB'],
  ])('formatFileSize(%i) = %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe('outgoing frames', () => {
  const target = normalizeChatMessage({ id: 42, username: 'ann', game_nickname: 'Анна', role: 'member', content: '<p>исходное</p>' });

  it('the chat message carries the reply members, the preview and the embed', () => {
    const reply = buildReplyPreview(target, '  <div class="reply-snapshot">x</div> ');
    expect(chatMessageFrame({ content: '  hi ', elementId: 3, reply, override: true, embed: { provider: 'youtube' } })).toEqual({
      content: 'hi',
      element_id: 3,
      override_room_rules: true,
      reply_to_message_id: 42,
      reply_preview_content: 'исходное',
      reply_preview_username: 'Анна (Участник)',
      reply_preview_html: '<div class="reply-snapshot">x</div>',
      embed_payload_json: { provider: 'youtube' },
    });
    expect(buildReplyPreview(target, '   ').reply_preview_html).toBeNull();
  });

  it('an embed draft with empty text goes with content ""', () => {
    expect(chatMessageFrame({ content: '', elementId: 3, embed: { provider: 'rutube' } })).toEqual({
      content: '',
      element_id: 3,
      embed_payload_json: { provider: 'rutube' },
    });
  });

  it('an image message has type image and empty content', () => {
    expect(imageMessageFrame('/uploads/p.png', 3)).toEqual({ type: 'image', content: '', image_url: '/uploads/p.png', element_id: 3 });
  });
});

describe('planSend', () => {
  const none: SendSnapshot = { text: false, embed: false, images: 0, files: 0, smartAttachments: 0, voice: false, reply: false };
  it.each([
    ['text only', { text: true }, [{ send: 'chat-message', reply: false }]],
    ['empty composer: the chat sender decides', {}, [{ send: 'chat-message', reply: false }]],
    [
      'text and two pictures with a reply: the text carries it',
      { text: true, images: 2, reply: true },
      [
        { send: 'chat-message', reply: true },
        { send: 'images', reply: false },
      ],
    ],
    [
      'pictures and a file with a reply, no text: the pictures carry it',
      { images: 1, files: 1, reply: true },
      [
        { send: 'images', reply: true },
        { send: 'files', reply: 'if-still-set' },
      ],
    ],
    [
      'a voice message takes the text with it',
      { voice: true, text: true, images: 1, reply: true },
      [
        { send: 'voice-message', reply: true },
        { send: 'images', reply: false },
      ],
    ],
    [
      'smart attachments first; pictures stay selected',
      { smartAttachments: 1, files: 1, images: 2, text: true, reply: true },
      [
        { send: 'smart-attachments', reply: true },
        { send: 'files', reply: false },
      ],
    ],
  ])('%s', (_name, partial, steps) => {
    expect(planSend({ ...none, ...partial })).toEqual(steps);
  });
});

describe('send blocking and titles', () => {
  it('the first reason wins', () => {
    expect(sendBlockReason({ voiceRecording: true, uploading: true, connected: false })).toBe('Идёт запись голосового');
    expect(sendBlockReason({ uploading: true, connected: false })).toBe('Идёт отправка');
    expect(sendBlockReason({ fileNotReady: true, connected: true })).toBe('Один или несколько файлов пока не готовы к отправке');
    expect(sendBlockReason({ connected: false })).toBe('Нет подключения к чату');
    expect(sendBlockReason({ connected: true })).toBeNull();
  });

  it.each([
    [null, 1, 2, 'Отправить сообщение и подготовленные файлы'],
    [null, 0, 2, 'Отправить сообщение и картинки'],
    [null, 0, 0, 'Отправить сообщение'],
    ['Идёт отправка', 0, 0, 'Идёт отправка'],
  ])('send title (%s, %i files, %i pictures)', (reason, files, images, title) => {
    expect(sendButtonTitle(reason, files, images)).toBe(title);
  });

  it('the announcement button is disabled with a reply target set, whatever the text', () => {
    const base = { superAdminInSystemChat: true, connected: true, uploading: false, attachmentsSelected: false, embedOrPreview: false, reply: true, text: true };
    expect(announcementTitle(base)).toBe('Системное сообщение нельзя отправлять как ответ');
    expect(announcementTitle({ ...base, reply: false })).toBe('Отправить как системное сообщение');
    expect(announcementTitle({ ...base, reply: false, text: false })).toBe('Введите текст системного сообщения');
    expect(announcementTitle({ ...base, superAdminInSystemChat: false })).toBe('Системное объявление доступно только super-admin в Системном чате');
  });
});

describe('pictures', () => {
  it.each([
    [{ name: 'a.png', size: 20_971_520, type: 'image/png' }, null],
    [{ name: 'a.png', size: 20_971_521, type: 'image/png' }, 'Картинка «a.png» слишком большая: 20 МБ. Лимит: 20 МБ.'],
    [{ name: 'big.png', size: 25 * 1_048_576 + 104_858, type: 'image/png' }, 'Картинка «big.png» слишком большая: 25.1 МБ. Лимит: 20 МБ.'],
    [{ name: 'a.bmp', size: 10, type: '' }, null],
    [{ name: 'shot.png', size: 10, type: 'application/octet-stream' }, null],
    [{ name: 'x', size: 10, type: 'IMAGE/WEBP; q=1' }, null],
    [{ name: 'doc.pdf', size: 10, type: 'application/pdf' }, 'Формат картинки «doc.pdf» не поддерживается. Поддерживаются: PNG, JPG/JPEG, WEBP, GIF, AVIF, BMP.'],
    [{ size: 10, type: 'text/plain' }, 'Формат картинки «без имени» не поддерживается. Поддерживаются: PNG, JPG/JPEG, WEBP, GIF, AVIF, BMP.'],
  ])('pictureError(%o)', (file, error) => {
    expect(pictureError(file)).toBe(error);
  });

  it.each([
    [1_048_576 * 1.5, '1.5 МБ'],
    [1_048_576 * 2, '2 МБ'],
    [1_048_576 * 1.25, '1.25 МБ'],
  ])('formatMegabytes(%i) = %s', (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });

  it.each([
    [413, '', 'Картинка слишком большая. Лимит: 20 МБ.'],
    [415, ' ', 'Формат картинки не поддерживается. Поддерживаются: PNG, JPG/JPEG, WEBP, GIF, AVIF, BMP.'],
    [500, '', 'Не удалось загрузить картинку. Код ошибки: 500.'],
    [400, ' Плохой файл ', 'Плохой файл'],
    [null, '', 'Не удалось отправить картинку: соединение с сервером было прервано.'],
  ])('uploadErrorText(%s, %o)', (status, body, text) => {
    expect(uploadErrorText(status, body)).toBe(text);
  });

  it('an image frame that meets a closed socket waits for the next open, in order', () => {
    let open = false;
    const sent: unknown[] = [];
    const pending = new PendingImageFrames((f) => (open ? (sent.push(f), true) : false));
    expect(pending.offer({ image_url: 'a' })).toBe(false);
    expect(pending.offer({ image_url: 'b' })).toBe(false);
    open = true;
    expect(pending.offer({ image_url: 'c' })).toBe(false); // keeps the order behind the waiting ones
    expect(pending.flush()).toBe(3);
    expect(sent).toEqual([{ image_url: 'a' }, { image_url: 'b' }, { image_url: 'c' }]);
    expect(pending.offer({ image_url: 'd' })).toBe(true);
  });
});

describe('typing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function signals(connected = true) {
    const sent: Record<string, unknown>[] = [];
    const s = new TypingSignals(
      { exists: () => true, connected: () => connected, send: (f) => (connected ? (sent.push(f), true) : false) },
      () => 'member',
      () => 5,
    );
    return { s, sent };
  }

  it('five keystrokes within 3 s send one start and, 3 s after the first, one stop', () => {
    const { s, sent } = signals();
    for (let i = 0; i < 5; i++) {
      s.start();
      vi.advanceTimersByTime(500);
    }
    expect(sent).toEqual([{ type: 'typing_start', username: 'member', element_id: 5 }]);
    vi.advanceTimersByTime(500);
    expect(sent[1]).toEqual({ type: 'typing_stop', username: 'member', element_id: 5 });
    s.start();
    expect(sent).toHaveLength(3);
  });

  it('nothing goes while the socket is closed, and a stop needs a start', () => {
    const { s, sent } = signals(false);
    s.start();
    s.stop();
    expect(sent).toEqual([]);
  });

  it.each([
    [[{ username: 'a' }], 'a печатает...'],
    [[{ username: 'a' }, { username: 'b' }], 'a и b печатают...'],
    [[{ username: 'a' }, { username: 'b' }, { username: 'c' }], 'a, b и c печатают...'],
    [[{ username: 'a' }, { username: 'b' }, { username: 'c' }, { username: 'd' }], 'a,b,c,d печатают...'],
    [[{ username: 'a' }, { username: 'b' }, { username: 'c' }, { username: 'd' }, { username: 'e' }], 'a,b,c,d,e печатают...'],
    [[], ''],
  ])('typing line %#', (users, text) => {
    expect(typingLine(users).map((p) => ('name' in p ? p.name : p.text)).join('')).toBe(text);
  });
});

describe('quoting', async () => {
  const { quoteBlockHtml, quoteLabel } = await import('./composer');
  it.each([
    [{ message_kind: 'system', system_event_type: 'broadcast_notice', username: 'a', game_nickname: 'А', role: 'admin' }, 'Уведомление!!! От А (Админ) Внимание!!!'],
    // The notice's own sender, as its author line shows it, not the account that posted it.
    [
      { message_kind: 'system', system_event_type: 'broadcast', username: 'system', system_payload_json: '{"sender_display_name":"Борис [Кормчий] (Модератор)"}' },
      'Уведомление!!! От Борис [Кормчий] (Модератор) Внимание!!!',
    ],
    [{ message_kind: 'system', system_event_type: 'birthday_greeting', username: 'a' }, 'Системное сообщение'],
    [{ message_kind: 'system', system_event_type: 'room_enter', username: 'a' }, 'Системное сообщение'],
    [{ username: 'ann', role: 'member' }, 'ann (Участник)'],
  ])('quoteLabel %#', (m, label) => {
    expect(quoteLabel(normalizeChatMessage(m))).toBe(label);
  });

  it('the block names the author (URI-encoded) and holds the snapshot, else the escaped preview', () => {
    const m = normalizeChatMessage({ id: 1, username: 'Вася Пупкин', content: '<b>a</b> < b' });
    const plain = quoteBlockHtml(m, '');
    expect(plain).toContain('data-username="%D0%92%D0%B0%D1%81%D1%8F%20%D0%9F%D1%83%D0%BF%D0%BA%D0%B8%D0%BD"');
    expect(plain).toContain('<div class="quote-snapshot-preview" contenteditable="false">a &lt; b</div>');
    expect(plain.endsWith('</blockquote><p><br></p>')).toBe(true);
    expect(quoteBlockHtml(m, '<div class="reply-snapshot">x</div>')).toContain('contenteditable="false"><div class="reply-snapshot">x</div></div>');
  });
});
