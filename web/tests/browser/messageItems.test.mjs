// Message items of every kind and state from the layout seed, at the member's display scales:
// parts in order, state classes, texts and the inline sizes that follow the scales.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { openChat } from './chat.test.mjs';
import { startService } from '../../../tools/dev-service/server.mjs';
import { layoutSeed, LAYOUT } from '../../../tools/dev-service/layoutSeed.mjs';

const M = LAYOUT.messages;

async function openSeeded(baseCtx, username, scales) {
  const service = await startService({ port: 0, seed: layoutSeed() });
  const ctx = { ...baseCtx, serviceUrl: service.url };
  const page = await openChat(ctx, username, {
    env: { serviceOrigin: service.url },
    init: {
      fn: (scales) => {
        if (window.top !== window || localStorage.getItem('display.chat_scale') !== null) return;
        for (const [key, value] of Object.entries(scales)) localStorage.setItem(`display.${key}`, String(value));
      },
      args: [scales],
    },
  });
  await page.setViewport({ width: 1280, height: 800 });
  return { page, service };
}

/** What a drawn item shows; the list is scrolled towards the item step by step until it is drawn. */
async function item(page, id) {
  await page
    .waitForFunction(
    (id) => {
      if (document.querySelector(`.message[data-message-id="${id}"]`)) return true;
      const list = document.querySelector('.chat-messages');
      const first = Number(list.querySelector('.message')?.dataset.messageId ?? 0);
      list.scrollTop = first > id ? Math.max(0, list.scrollTop - 400) : list.scrollTop + 400;
      return false;
    },
    { timeout: 20_000, polling: 200 },
    id,
  )
    .catch(async (e) => {
      const seen = await page.evaluate(() => ({ ids: [...document.querySelectorAll('.message')].map((m) => m.dataset.messageId), top: document.querySelector('.chat-messages')?.scrollTop, count: document.querySelector('.chat-messages')?.dataset.messageCount }));
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  return page.$eval(`.message[data-message-id="${id}"]`, (m) => {
    const px = (sel) => {
      const el = m.querySelector(sel);
      return el ? getComputedStyle(el).fontSize : null;
    };
    return {
      states: [...m.classList].filter((c) => c !== 'message' && !c.startsWith('svelte-')),
      parts: [...m.querySelector('.message-content').children].map((c) => c.classList[0]),
      avatar: m.querySelector('.message-avatar') !== null,
      author: m.querySelector('.message-author').textContent.trim(),
      sizes: [px('.message-text'), px('.message-author'), px('.message-time')],
      reactions: m.querySelectorAll('.reaction-btn').length,
      text: m.querySelector('.message-text').textContent.trim(),
      picture: m.querySelector('.message-text img')?.getBoundingClientRect().width ?? null,
      rich: m.querySelector('.thread-preview-rich')?.textContent.trim() ?? null,
      quoted: m.querySelector('.thread-preview-content')?.textContent ?? null,
      actions: [...m.querySelectorAll('.message-action-btn, .reaction-reply-btn')].map((b) => b.textContent),
    };
  });
}

test('message items of every kind at display scales: parts, state classes, texts and sizes', async (ctx) => {
  const { page, service } = await openSeeded(ctx, 'owner', { chat_scale: 300, system_level1_scale: 100, system_level2_scale: 300, emoji_scale: 100 });
  try {
    const system = await item(page, M.system);
    assert.deepEqual(
      [system.states, system.avatar, system.author, system.sizes, system.parts],
      [['message-system-level1'], false, 'Системное сообщение', ['10px', '10px', '10px'], ['message-header', 'message-text']],
    );
    const broadcast = await item(page, M.broadcast);
    assert.deepEqual(
      [broadcast.states, broadcast.author, broadcast.sizes],
      [['message-system-level2'], 'Уведомление!!! От Модератор Гавани Внимание!!!', ['96px', '42px', '36px']],
    );
    const birthday = await item(page, M.birthday);
    assert.deepEqual([birthday.states, birthday.avatar, birthday.sizes[0]], [['message-birthday-greeting'], false, '42px']);
    const wake = await item(page, M.wakeAlarm);
    assert.deepEqual(
      [wake.states, wake.avatar, wake.reactions, wake.parts.at(-1), wake.text.startsWith('Будильник')],
      [['message-wake-alarm'], true, 0, 'message-reactions', true],
    );

    const plain = await item(page, M.plain);
    assert.deepEqual([plain.states, plain.avatar, plain.sizes[0], plain.reactions], [[], true, '42px', 2]);
    assert.ok(plain.actions.includes('🗑️'), 'the owner may delete it without pointing at it');
    const emoji = await item(page, M.customEmoji);
    // The catalogue's own size for an emoji alone (72 px) at an emoji scale of 100 %.
    assert.deepEqual([emoji.states, emoji.picture], [['message-big-emoji'], 72]);
    const deleted = await item(page, M.deleted);
    assert.deepEqual([deleted.text, deleted.actions], ['🔴 Сообщение удалено', []]);
    const edited = await item(page, M.edited);
    assert.match(edited.text, /^Исправленное сообщение\s*\(изм\. \d\d:\d\d\)$/, JSON.stringify(edited.text));
    const preview = await item(page, M.linkPreview);
    assert.deepEqual(preview.parts, ['message-header', 'message-text', 'message-link-preview-card', 'message-reactions']);

    // A reply shows the stored snapshot, else the quoted message itself while it is listed.
    const rich = await item(page, M.richReply);
    assert.deepEqual([rich.states, rich.rich, rich.quoted], [['message-thread-reply'], 'Обычное сообщение с ссылкой.', null]);
    const reply = await item(page, M.reply);
    assert.deepEqual([reply.parts.slice(0, 3), reply.quoted], [['message-header', 'thread-preview', 'message-text'], null]);
    assert.match(reply.rich, /^Обычное сообщение с ссылкой\./);
  } finally {
    await page.close();
    await service.close();
  }
});

test('a novice sees the reactions greyed and disabled', async (ctx) => {
  const { page, service } = await openSeeded(ctx, 'novice', {});
  try {
    await item(page, M.plain);
    assert.deepEqual(
      await page.$$eval(`.message[data-message-id="${M.plain}"] .reaction-btn`, (els) => els.map((b) => [b.disabled, b.title])),
      [
        [true, 'Новички не могут ставить реакции'],
        [true, 'Новички не могут ставить реакции'],
      ],
    );
  } finally {
    await page.close();
    await service.close();
  }
});
