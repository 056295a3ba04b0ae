// The seed of the chat page's layout checks: every kind of element and state of a row, members of
// every role in one element and two more in the voice room, 100 unread messages, and one message
// of each kind and state.
import { loadSeed } from './server.mjs';

const ROLES = ['owner', 'admin', 'moderator', 'member', 'novice'];
export const LAYOUT = Object.freeze({
  startElement: 2,
  voiceElement: 3,
  bridgeElement: 5,
  unreadElement: 13,
  unknownElement: 12,
  // Message ids in the start element, by what each shows.
  messages: Object.freeze({
    plain: 1,
    reply: 2,
    richReply: 3,
    edited: 4,
    deleted: 5,
    missingPicture: 6,
    linkPreview: 7,
    youtube: 8,
    rutube: 9,
    yandexMusic: 10,
    vkPost: 11,
    vkVideo: 12,
    customEmoji: 13,
    system: 14,
    broadcast: 15,
    birthday: 16,
    wakeAlarm: 17,
  }),
});

const embed = (provider, embedUrl, sourceUrl, title) => ({ provider, embed_url: embedUrl, source_url: sourceUrl, raw_html: '', title, description: `${title}: описание` });

function startMessages(at) {
  const m = LAYOUT.messages;
  return [
    { id: m.plain, username: 'admin', content: '<p>Обычное сообщение с <a href="https://example.org/page">ссылкой</a>.</p>' },
    { id: m.reply, username: 'member', content: '<p>Простой ответ</p>', reply_to_message_id: m.plain, reply_preview_username: 'admin', reply_preview_content: 'Обычное сообщение с ссылкой.' },
    {
      id: m.richReply,
      username: 'moderator',
      content: '<p>Ответ с карточкой</p>',
      reply_to_message_id: m.plain,
      reply_preview_username: 'admin',
      reply_preview_content: 'Обычное сообщение с ссылкой.',
      reply_preview_html: '<div class="reply-snapshot" style="pointer-events:none;user-select:none"><div class="message-text"><p>Обычное сообщение с <b>ссылкой</b>.</p></div></div>',
    },
    { id: m.edited, username: 'member', content: '<p>Исправленное сообщение</p>', edited_at: at(m.edited, 1) },
    { id: m.deleted, username: 'admin', content: '<p>Удалённое сообщение</p>', is_deleted: true },
    { id: m.missingPicture, username: 'novice', content: '', image_url: '/uploads/chat/layout-gone.png' },
    {
      id: m.linkPreview,
      username: 'admin',
      content: '<p><a href="https://example.org/article">https://example.org/article</a></p>',
      link_preview_json: { url: 'https://example.org/article', resolved_url: 'https://example.org/article', title: 'Статья примера', description: 'Описание статьи примера', site_name: 'example.org' },
    },
    { id: m.youtube, username: 'moderator', content: '', embed_payload_json: embed('youtube', 'https://www.youtube.com/embed/dQw4w9WgXcQ', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'YouTube') },
    { id: m.rutube, username: 'moderator', content: '', embed_payload_json: embed('rutube', 'https://rutube.ru/play/embed/0123456789abcdef0123456789abcdef', 'https://rutube.ru/video/0123456789abcdef0123456789abcdef/', 'RuTube') },
    { id: m.yandexMusic, username: 'moderator', content: '', embed_payload_json: embed('yandex_music', 'https://music.yandex.ru/iframe/track/1/2', 'https://music.yandex.ru/album/2/track/1', 'Yandex Music') },
    { id: m.vkPost, username: 'moderator', content: '', embed_payload_json: embed('vk_post', '/embed/vk-post?oid=-1&id=2&hash=abc', 'https://vk.com/wall-1_2', 'VK пост') },
    { id: m.vkVideo, username: 'moderator', content: '', embed_payload_json: embed('vk_video', 'https://vkvideo.ru/video_ext.php?oid=-1&id=2&hash=abc', 'https://vkvideo.ru/video-1_2', 'VK Видео') },
    { id: m.customEmoji, username: 'member', content: '<img class="custom-emoji" src="/uploads/emojis/corvin.svg" alt=":corvin:">' },
    { id: m.system, username: 'admin', content: 'Андрей Смирнов перенёс участника в «Голосовая»', message_kind: 'system', system_event_type: 'room_member_moved' },
    {
      id: m.broadcast,
      username: 'moderator',
      content: 'Сбор у ворот через десять минут!',
      message_kind: 'system',
      system_event_type: 'broadcast_notice',
      system_payload_json: { sender_display_name: 'Модератор Гавани' },
    },
    {
      id: m.birthday,
      username: 'admin',
      content: '<p>С днём рождения, Иван Петров!</p>',
      message_kind: 'system',
      system_event_type: 'birthday_greeting',
      system_payload_json: { greeting_id: 1, target_display_name: 'Иван Петров', gender: 'male', source: 'dev', image_url: '' },
    },
    { id: m.wakeAlarm, username: 'member', content: 'Иван Петров будит Андрея Смирнова', message_kind: 'wake_alarm', system_event_type: 'wake_alarm', system_payload_json: { target_user_id: '2' } },
  ];
}

/** The default seed with the layout's chat record; `now` dates the messages (a minute apart). */
export function layoutSeed(now = Date.now()) {
  const at = (id, later = 0) => new Date(now - (201 - id) * 60_000 + later * 30_000).toISOString();
  const messages = startMessages(at).map((m) => ({ ...m, element_id: LAYOUT.startElement, created_at: at(m.id) }));
  for (let i = 1; i <= 100; i++) {
    const id = 100 + i;
    messages.push({ id, username: 'admin', element_id: LAYOUT.unreadElement, content: `<p>Непрочитанное ${i}</p>`, created_at: at(id) });
  }
  return {
    ...loadSeed(),
    chat: {
      rooms: [
        { id: 1, name: 'Системная', is_folder: true, sort_order: 0, is_system_ip0: true },
        { id: 2, name: 'Гавань', is_folder: true, sort_order: 1 },
        { id: 3, name: 'Полигон', is_folder: true, sort_order: 2 },
      ],
      elements: [
        { id: 1, room_id: 1, name: 'Системный чат', element_type: 'text_chat', sort_order: 0 },
        { id: 2, room_id: 2, name: 'Общий чат', element_type: 'text_chat', sort_order: 0, is_start_page: true, responsible_user_ids: [3] },
        { id: 3, room_id: 2, name: 'Голосовая', element_type: 'voice_chat', sort_order: 1, voice_transport: 'p2p' },
        { id: 4, room_id: 2, name: 'Комната отдыха', element_type: 'isolation_voice', sort_order: 2 },
        {
          id: 5,
          room_id: 2,
          name: 'Мост',
          element_type: 'external_bridge',
          sort_order: 3,
          metadata_json: JSON.stringify({ start_url: 'https://127.0.0.1:44300/bridge', allowed_domain: '127.0.0.1', capture_policy: 'strict_hwnd', leave_behavior: 'close_domain_windows' }),
        },
        { id: 6, room_id: 2, name: 'Гайд', element_type: 'guide', sort_order: 4 },
        { id: 7, room_id: 2, name: 'Текст', element_type: 'text_element', sort_order: 5 },
        { id: 8, room_id: 3, name: 'АФК', element_type: 'text_chat', sort_order: 0, is_afk_room: true },
        { id: 9, room_id: 3, name: 'Стройка', element_type: 'text_chat', sort_order: 1, is_active: false },
        { id: 10, room_id: 3, name: 'Штаб', element_type: 'text_chat', sort_order: 2, access_roles: ['admin'], entry_block_reason: 'Только для админов' },
        { id: 11, room_id: 3, name: 'Тесная', element_type: 'voice_chat', sort_order: 3, max_users: 2 },
        { id: LAYOUT.unknownElement, room_id: 3, name: 'Календарь', element_type: 'calendar', sort_order: 4 },
        { id: LAYOUT.unreadElement, room_id: 3, name: 'Непрочитанное', element_type: 'text_chat', sort_order: 5 },
      ],
      presence: ROLES.map((username) => ({ username, element_id: LAYOUT.startElement })),
      // The voice room's other members: rows with their menu and volume correction to open.
      listed: [
        { user_id: '201', username: 'olga', real_name: 'Ольга Морозова', game_nickname: 'Мороз', role: 'moderator', element_id: LAYOUT.voiceElement },
        { user_id: '202', username: 'pavel', real_name: 'Павел Кузнецов', game_nickname: 'Кузнец', role: 'member', element_id: LAYOUT.voiceElement },
      ],
      read_marks: ROLES.filter((r) => r !== 'admin').map((username) => ({ username, element_id: LAYOUT.unreadElement, last_read_message_id: 100 })),
      messages,
    },
  };
}
