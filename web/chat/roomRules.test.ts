import { describe, expect, it } from 'vitest';
import {
  ROOM_TOOLS,
  blockedSendParts,
  canSendTextByRules,
  isRoomToolAllowed,
  normalizeRoomRules,
  roomToolButton,
  ruleGate,
  sendRuleGate,
  showPresenceLines,
  toggleRuleRole,
  toggleRuleTool,
  toggleRuleVoiceUser,
} from './roomRules';
import type { ChatDialogs } from './dialogs';

function dialogs(answer = true) {
  const seen = { confirms: [] as { message: string; options: unknown }[], alerts: [] as string[] };
  const d: ChatDialogs = {
    confirm: async (message, options) => {
      seen.confirms.push({ message, options });
      return answer;
    },
    alert: (message) => void seen.alerts.push(message),
  };
  return { d, seen };
}

const rules = (extra: Record<string, unknown>) => ({ schema: 1, ...extra });

describe('normalizeRoomRules', () => {
  it.each([
    ['another schema', { schema: 2, chat_tools: { image: false } }, true],
    ['a text instead of a boolean', rules({ chat_tools: { image: 'false' } }), true],
    ['the boolean false', rules({ chat_tools: { image: false } }), false],
    ['chat_tools not an object', rules({ chat_tools: [false] }), true],
    ['missing rules', null, true],
    ['a JSON text', JSON.stringify(rules({ chat_tools: { image: false } })), false],
  ])('images with %s: allowed %s', (_name, input, allowed) => {
    expect(normalizeRoomRules(input).chat_tools.image).toBe(allowed);
  });

  it('keeps the 15 known switches only', () => {
    const out = normalizeRoomRules(rules({ chat_tools: { bold: false, unknown: false } }));
    expect(Object.keys(out.chat_tools)).toEqual(ROOM_TOOLS.map((t) => t.key));
    expect(out.chat_tools.bold).toBe(false);
  });

  it.each([
    [['owner', 'member', 'member'], ['member']],
    [[], ['novice', 'member', 'moderator', 'admin']],
    [['super-admin'], ['novice', 'member', 'moderator', 'admin']],
    ['admin', ['novice', 'member', 'moderator', 'admin']],
    [['admin', 'novice'], ['admin', 'novice']],
  ])('text_send_roles %j reads as %j', (input, expected) => {
    expect(normalizeRoomRules(rules({ text_send_roles: input })).text_send_roles).toEqual(expected);
  });

  it('voice user ids: trimmed, once each, numbers as text; roles fall back to their own default', () => {
    const out = normalizeRoomRules(rules({ voice_access: { roles: ['nobody'], user_ids: ['u1', ' u1 ', '', 42, null] } }));
    expect(out.voice_access).toEqual({ roles: ['member', 'moderator', 'admin'], user_ids: ['u1', '42'] });
  });

  it('a guide with everything off allows every tool and shows presence lines', () => {
    const off = rules({ chat_tools: Object.fromEntries(ROOM_TOOLS.map((t) => [t.key, false])) });
    for (const tool of ROOM_TOOLS) expect(isRoomToolAllowed(off, 'guide', tool.key)).toBe(true);
    expect(showPresenceLines(off, 'guide')).toBe(true);
    expect(showPresenceLines(off, 'voice_chat')).toBe(false);
  });
});

describe('who may send what', () => {
  const noAdmins = rules({ text_send_roles: ['member'] });
  it.each([
    ['member', false, true],
    ['novice', false, false],
    ['', false, false],
    ['super-admin', false, false],
    ['super-admin', true, true],
    ['admin', true, false],
  ])('%s (override %s) may send text: %s', (role, override, expected) => {
    expect(canSendTextByRules(noAdmins, 'text_chat', role, override)).toBe(expected);
  });

  it('the owner counts as an admin where admins may send', () => {
    expect(canSendTextByRules(rules({ text_send_roles: ['admin'] }), 'text_chat', 'super-admin')).toBe(true);
  });

  it('names the blocked parts in their order', () => {
    const r = rules({ text_send_roles: ['admin'], chat_tools: { image: false, file: false, html_embed: false, voice_message: false } });
    expect(blockedSendParts(r, 'text_chat', 'member', { text: true, image: true, file: true, htmlEmbed: true, voiceMessage: true })).toEqual([
      'отправка текста',
      'картинки',
      'файлы',
      'HTML+',
      'голосовое сообщение',
    ]);
    expect(blockedSendParts(r, 'text_chat', 'admin', { text: true })).toEqual([]);
  });
});

describe('the gate and the buttons', () => {
  const imagesOff = rules({ chat_tools: { image: false }, text_send_roles: ['admin'] });

  it('a member sending blocked text and picture gets one alert naming both', async () => {
    const { d, seen } = dialogs();
    expect(await sendRuleGate(imagesOff, 'text_chat', 'member', { text: true, image: true }, d)).toEqual({ send: false, override: false });
    expect(seen.alerts).toEqual(['Отключено правилами комнаты: отправка текста, картинки.']);
    expect(seen.confirms).toEqual([]);
  });

  it.each([
    [true, { send: true, override: true }],
    [false, { send: false, override: false }],
  ])('the owner answering %s', async (answer, expected) => {
    const { d, seen } = dialogs(answer);
    const onlyMembers = rules({ text_send_roles: ['member'] });
    expect(await sendRuleGate(onlyMembers, 'text_chat', 'super-admin', { text: true }, d)).toEqual(expected);
    expect(seen.confirms).toEqual([
      { message: 'Правила комнаты это запрещают. Уверен?\n\nОграничение: отправка текста.', options: { title: 'Правила комнаты', kind: 'warning' } },
    ]);
  });

  it('an allowed tool passes without a question; nothing blocked sends without override', async () => {
    const { d, seen } = dialogs();
    expect(await ruleGate(imagesOff, 'text_chat', 'member', 'emoji', 'смайлики', d)).toBe(true);
    expect(await sendRuleGate(imagesOff, 'text_chat', 'admin', { text: true }, d)).toEqual({ send: true, override: false });
    expect(seen.confirms.length + seen.alerts.length).toBe(0);
  });

  it.each([
    ['member', { blocked: true, className: 'room-tool-disabled', disabled: true, title: 'Отключено правилами комнаты' }],
    [
      'super-admin',
      { blocked: true, className: 'room-tool-disabled', disabled: false, title: 'Прикрепить картинку. Правила комнаты запрещают это действие, потребуется подтверждение.' },
    ],
  ])('a blocked button for %s', (role, expected) => {
    expect(roomToolButton(imagesOff, 'text_chat', role, 'image', 'Прикрепить картинку')).toEqual(expected);
    expect(roomToolButton(imagesOff, 'text_chat', role, 'emoji', 'Смайлики')).toEqual({ blocked: false, className: '', disabled: false, title: 'Смайлики' });
  });
});

describe('the rules editor\'s changes', () => {
  it('unticking the last role brings the defaults back; a new role goes to the end', () => {
    let r = normalizeRoomRules(rules({ text_send_roles: ['member'] }));
    r = toggleRuleRole(r, 'text_chat', 'text_send_roles', 'admin');
    expect(r.text_send_roles).toEqual(['member', 'admin']);
    r = toggleRuleRole(toggleRuleRole(r, 'text_chat', 'text_send_roles', 'member'), 'text_chat', 'text_send_roles', 'admin');
    expect(r.text_send_roles).toEqual(['novice', 'member', 'moderator', 'admin']);
    expect(toggleRuleRole(rules({ voice_access: { roles: ['admin'] } }), 'voice_chat', 'voice_roles', 'admin').voice_access.roles).toEqual(['member', 'moderator', 'admin']);
  });

  it('switches one tool and one member', () => {
    const r = toggleRuleVoiceUser(toggleRuleTool(null, 'voice_chat', 'image'), 'voice_chat', '7');
    expect(r.chat_tools.image).toBe(false);
    expect(r.voice_access.user_ids).toEqual(['7']);
    expect(toggleRuleVoiceUser(r, 'voice_chat', '7').voice_access.user_ids).toEqual([]);
  });
});
