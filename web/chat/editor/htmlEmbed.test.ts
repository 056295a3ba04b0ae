import { describe, expect, it } from 'vitest';
import { clipboardMatchesProvider, embedFrameSrc, frameSandboxFor, pasteFieldKeyAllowed, prepareHtmlEmbed, VK_POST_SANDBOX } from './htmlEmbed';
import { outsideAddress } from './openLink';

const ok = (provider: string, text: string) => {
  const r = prepareHtmlEmbed(provider, text);
  if (!r.payload) throw new Error(`expected a payload, got ${r.error}`);
  return r.payload;
};
const err = (provider: string, text: string) => prepareHtmlEmbed(provider, text).error;

describe('prepareHtmlEmbed', () => {
  it('answers every failure with its text', () => {
    const cases: Array<[string, string, string]> = [
      ['youtube', '   ', 'Вставьте код или ссылку для выбранного источника.'],
      ['youtube', 'просто текст', 'Не удалось найти ссылку или iframe YouTube.'],
      ['youtube', 'https://www.youtube.com/channel/abc', 'Не удалось определить videoId YouTube.'],
      ['youtube', 'https://www.youtube.com/watch?list=1', 'Не удалось определить videoId YouTube.'],
      ['rutube', '<div>нет</div>', 'Не удалось найти iframe-код или ссылку RuTube.'],
      ['rutube', '<iframe src="https://evil.example/play/embed/abc"></iframe>', 'Это не похоже на ссылку или iframe RuTube.'],
      ['rutube', 'https://rutube.ru/channel/1', 'Не удалось определить идентификатор видео RuTube.'],
      ['yandex_music', 'text', 'Не удалось найти iframe или ссылку Яндекс Музыки.'],
      ['yandex_music', 'https://evil.example/iframe/album/1/track/2?music.yandex.ru', 'Это не похоже на embed Яндекс Музыки.'],
      ['vk_video', 'no link', 'Не удалось найти iframe-код или ссылку VK Video.'],
      ['vk_video', 'https://vkvideo.ru/about', 'Не удалось определить oid / id для VK Video.'],
      ['vk_post', '<script src="https://vk.com/js/api/openapi.js?173"></script>', 'Не удалось найти VK.Widgets.Post(...) в коде поста.'],
      ['vimeo', 'https://vimeo.com/1', 'Источник пока не поддерживается.'],
    ];
    for (const [provider, text, expected] of cases) expect(err(provider, text), `${provider}: ${text}`).toBe(expected);
  });

  it('finds the YouTube video id on the short, watch and embed forms', () => {
    const cases: Array<[string, string]> = [
      ['https://youtu.be/abc123', 'abc123'],
      ['https://www.youtube.com/watch?v=XyZ&t=10', 'XyZ'],
      ['<iframe width="560" src="https://www.youtube.com/embed/dQw4?si=1" frameborder="0"></iframe>', 'dQw4'],
      ["<iframe src='https://other.example/embed/q1'></iframe>", 'q1'],
    ];
    for (const [text, id] of cases) {
      const p = ok('youtube', text);
      expect(p.embed_url).toBe(`https://www.youtube-nocookie.com/embed/${id}`);
      expect(p.source_url).toBe(`https://www.youtube.com/watch?v=${id}`);
      expect(p.title).toBe(`YouTube · ${id}`);
      expect(p.raw_html).toBe(text.trim());
    }
  });

  it('reads RuTube ids from embed and video paths, on its own host only', () => {
    const p = ok('rutube', '<iframe src="https://rutube.ru/play/embed/a1B_c-2/?p=x"></iframe>');
    expect(p).toMatchObject({ embed_url: 'https://rutube.ru/play/embed/a1B_c-2/', source_url: 'https://rutube.ru/video/a1B_c-2/', title: 'RuTube · a1B_c-2' });
    expect(ok('rutube', 'https://www.rutube.ru/video/777/').embed_url).toBe('https://rutube.ru/play/embed/777/');
  });

  it('names Yandex Music tracks and playlists, on the service under any top-level domain', () => {
    const track = ok('yandex_music', '<iframe frameborder="0" src="https://music.yandex.ru/iframe/album/123/track/456"></iframe>');
    expect(track).toMatchObject({
      embed_url: 'https://music.yandex.ru/iframe/album/123/track/456',
      source_url: 'https://music.yandex.ru/album/123/track/456',
      title: 'Яндекс Музыка · 123 / 456',
    });
    const old = ok('yandex_music', '<iframe src="https://music.yandex.com/iframe/#track/11/22"></iframe>');
    expect(old.title).toBe('Яндекс Музыка · 11 / 22');
    const playlist = ok('yandex_music', '<iframe src="https://music.yandex.kz/iframe/playlist/some.user/1003"></iframe>');
    expect(playlist).toMatchObject({ source_url: 'https://music.yandex.ru/users/some.user/playlists/1003', title: 'Яндекс Музыка · playlist some.user/1003' });
    // The player is framed over https only.
    expect(ok('yandex_music', 'http://music.yandex.ru/iframe/album/1/track/2').embed_url).toBe('https://music.yandex.ru/iframe/album/1/track/2');
  });

  it('builds VK Video player addresses on VK hosts', () => {
    const path = ok('vk_video', 'https://vkvideo.ru/video-123_456');
    expect(path).toMatchObject({
      embed_url: 'https://vkvideo.ru/video_ext.php?oid=-123&id=456',
      source_url: 'https://vkvideo.ru/video-123_456',
      title: 'VK Video · -123_456',
      description: 'Черновик VK Video подготовлен',
    });
    const kept = '<iframe src="https://vk.com/video_ext.php?oid=-1&amp;id=2&amp;hash=ab&amp;hd=2" allow="autoplay"></iframe>';
    const p = ok('vk_video', kept);
    expect(p.embed_url).toBe('https://vk.com/video_ext.php?oid=-1&id=2&hash=ab&hd=2');
    expect(p.description).toBe('Черновик VK Video · HD 2');
    expect(p.source_url).toBe('https://vk.com/video-1_2');
    // A player address on another host is not framed as it is: it is rebuilt on VK's host.
    const foreign = ok('vk_video', '<iframe src="https://evil.example/video_ext.php?oid=5&id=6&hash=h"></iframe>');
    expect(foreign.embed_url).toBe('https://vk.com/video_ext.php?oid=5&id=6&hash=h');
  });

  it('turns a VK widget call into the own post page', () => {
    const code = `<div id="vk_post_-1_2"></div><script>VK.Widgets.Post( 'vk_post_-1_2' , -1 , 2 , "AbC-d" );</script>`;
    expect(ok('vk_post', code)).toMatchObject({
      embed_url: '/embed/vk-post?owner_id=-1&post_id=2&hash=AbC-d',
      source_url: 'https://vk.com/wall-1_2',
      title: 'VK Post · -1_2',
      description: 'Черновик VK Post подготовлен',
    });
  });
});

describe('embedFrameSrc', () => {
  const origin = 'http://127.0.0.1:41420';
  it('frames only https on the provider host, or the own VK post page', () => {
    const cases: Array<[string, string, string | null]> = [
      ['youtube', 'https://www.youtube-nocookie.com/embed/x', 'https://www.youtube-nocookie.com/embed/x'],
      ['youtube', 'https://youtube.com/embed/x', 'https://youtube.com/embed/x'],
      ['youtube', 'http://www.youtube-nocookie.com/embed/x', null],
      ['youtube', 'https://www.youtube-nocookie.com.evil.example/embed/x', null],
      ['youtube', 'https://user@www.youtube.com/embed/x', null],
      ['rutube', 'https://rutube.ru/play/embed/1/', 'https://rutube.ru/play/embed/1/'],
      ['rutube', 'https://evil.example/rutube.ru/play/embed/1/', null],
      ['yandex_music', 'https://music.yandex.by/iframe/album/1/track/2', 'https://music.yandex.by/iframe/album/1/track/2'],
      ['yandex_music', 'https://music.yandex.evil.example/iframe/', null],
      ['vk_video', 'https://vk.com/video_ext.php?oid=1&id=2', 'https://vk.com/video_ext.php?oid=1&id=2'],
      ['vk_video', 'https://m.vkvideo.ru/video_ext.php?oid=1&id=2', 'https://m.vkvideo.ru/video_ext.php?oid=1&id=2'],
      ['vk_video', 'javascript:alert(1)', null],
      ['vk_post', '/embed/vk-post?owner_id=1&post_id=2&hash=h', `${origin}/embed/vk-post?owner_id=1&post_id=2&hash=h`],
      ['vk_post', 'https://evil.example/embed/vk-post?owner_id=1', null],
      ['vk_post', '/chat', null],
      ['unknown', 'https://www.youtube.com/embed/x', null],
    ];
    for (const [provider, address, expected] of cases) expect(embedFrameSrc(provider, address, origin), `${provider} ${address}`).toBe(expected);
  });

  it('sandboxes the own VK post page and nothing else', () => {
    expect(frameSandboxFor(`${origin}/embed/vk-post?x=1`, origin)).toBe(VK_POST_SANDBOX);
    expect(VK_POST_SANDBOX).not.toContain('allow-same-origin');
    expect(frameSandboxFor('https://www.youtube-nocookie.com/embed/x', origin)).toBe('');
  });
});

describe('paste dialog helpers', () => {
  it('takes clipboard text only when it looks like the provider', () => {
    const cases: Array<[string, string, boolean]> = [
      ['youtube', 'https://youtu.be/x', true],
      ['youtube', '  <IFRAME src=x>', true],
      ['youtube', 'https://example.org', false],
      ['rutube', 'https://rutube.ru/video/1', true],
      ['yandex_music', 'https://music.yandex.com/album/1', true],
      ['vk_post', 'VK.Widgets.Post("a", 1, 2, "h")', true],
      ['vk_post', '<script src="https://vk.com/js/api/openapi.js?173">', true],
      ['vk_video', 'https://vkvideo.ru/video-1_2', true],
      ['vk_video', 'plain words', false],
      ['other', '<iframe>', false],
    ];
    for (const [provider, text, expected] of cases) expect(clipboardMatchesProvider(provider, text), `${provider} ${text}`).toBe(expected);
  });

  it('lets editing keys and clipboard shortcuts through, not typing', () => {
    const cases: Array<[Partial<KeyboardEvent>, boolean]> = [
      [{ key: 'a', code: 'KeyA' }, false],
      [{ key: 'Ж', code: 'Semicolon' }, false],
      [{ key: 'b', code: 'KeyB', ctrlKey: true }, false],
      [{ key: 'v', code: 'KeyV', ctrlKey: true }, true],
      [{ key: 'Z', code: 'KeyZ', metaKey: true }, true],
      // The same keys under a Cyrillic layout: the physical key decides.
      [{ key: 'м', code: 'KeyV', ctrlKey: true }, true],
      [{ key: 'с', code: 'KeyC', ctrlKey: true }, true],
      [{ key: 'и', code: 'KeyB', ctrlKey: true }, false],
      [{ key: 'м', code: 'KeyV' }, false],
      [{ key: 'Backspace' }, true],
      [{ key: ' ' }, true],
      [{ key: 'ArrowLeft' }, true],
      [{ key: 'Shift' }, true],
    ];
    for (const [e, expected] of cases) expect(pasteFieldKeyAllowed({ ctrlKey: false, metaKey: false, key: '', code: '', ...e } as KeyboardEvent), JSON.stringify(e)).toBe(expected);
  });
});

describe('outsideAddress', () => {
  it('opens only http and https', () => {
    const cases: Array<[unknown, string | null]> = [
      ['https://example.org/a b', 'https://example.org/a%20b'],
      ['HTTP://Example.org', 'http://example.org/'],
      ['javascript:alert(1)', null],
      ['file:///etc/passwd', null],
      ['/chat', null],
      ['', null],
      [null, null],
    ];
    for (const [address, expected] of cases) expect(outsideAddress(address), String(address)).toBe(expected);
  });
});
