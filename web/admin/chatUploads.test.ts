import { afterEach, describe, expect, it, vi } from 'vitest';
import { actionQuestion, ACTIONS, canMoveToS3, canRestoreFromS3, itemMarks, previewOf, shownCategories, type ChatDataUploadItem } from './chatUploads';
import { ChatUploadsState } from './chatUploads.svelte';

const file = (over: Partial<ChatDataUploadItem> = {}): ChatDataUploadItem => ({
  file_name: 'voice-1.webm',
  size_bytes: 1536,
  storage_backend: 'local',
  relative_path: 'voice/voice-1.webm',
  public_url: '/uploads/voice/voice-1.webm',
  preview_kind: 'audio',
  source_type: 'chat_voice_relay',
  ...over,
});

describe('the categories shown', () => {
  it('six fixed ones with our labels and zeros, then the others by label in the Russian order', () => {
    const shown = shownCategories([
      { key: 'voice', label: 'Голосовые', size_bytes: 10, file_count: 2 },
      { key: 'image', label: 'Pictures', size_bytes: 5, file_count: 1 },
      { key: 'zzz', label: 'Ёлки', size_bytes: 1, file_count: 1 },
      { key: 'abc', label: 'Архив логов', size_bytes: 1, file_count: 1 },
      { key: 'nolabel', size_bytes: 1, file_count: 1 },
      { label: 'без ключа' },
      null,
    ]);
    expect(shown.map((c) => c.label)).toEqual(['Изображения', 'Аудио', 'Видео', 'Документы', 'Архивы', 'Прочее', 'Архив логов', 'Голосовые', 'Ёлки', 'nolabel']);
    expect(shown[0]).toEqual({ key: 'image', label: 'Изображения', size_bytes: 5, file_count: 1 });
    expect(shown[1]).toEqual({ key: 'audio', label: 'Аудио', size_bytes: 0, file_count: 0 });
  });

  it('a service that lists nothing (or no list) still gets the six', () => {
    expect(shownCategories(undefined).map((c) => [c.key, c.size_bytes, c.file_count])).toEqual(
      ['image', 'audio', 'video', 'document', 'archive', 'other'].map((k) => [k, 0, 0]),
    );
  });
});

describe('rights and texts', () => {
  it.each([
    // source type, storage, owner → move, restore
    ['chat_voice_relay', 'local', true, true, false],
    ['smart_attachment', 's3', true, false, true],
    ['chat_image', 'local', true, false, false],
    ['chat_voice_relay', 'local', false, false, false],
    ['smart_attachment', 's3', false, false, false],
  ])('%s on %s, owner %s: move %s, restore %s', (source_type, storage_backend, owner, move, restore) => {
    const item = file({ source_type, storage_backend });
    expect([canMoveToS3(item, owner), canRestoreFromS3(item, owner)]).toEqual([move, restore]);
  });

  it('the questions, summaries and marks', () => {
    expect(actionQuestion('move-s3', file()).split('\n')).toEqual([
      'Файл: voice-1.webm',
      'Размер: 1.5 КБ',
      '',
      'Файл будет загружен в приватный S3 и удалён с локального диска сервера.',
      'Скачивание для пользователей останется через Corvane API. Продолжить?',
    ]);
    expect(ACTIONS.delete.summary({ deleted_files: 1, deleted_bytes: 2048 })).toBe('Удалено файлов: 1. Освобождено: 2.0 КБ.');
    expect(ACTIONS['restore-s3'].summary({})).toBe('Возвращено на диск: 0. Размер: 0 Б.');
    expect(itemMarks(file({ author: 'admin', room_label: '' }), '—')).toEqual(['1.5 КБ', '—', 'локально', 'admin', 'chat_voice_relay']);
  });

  it.each([
    [file({ storage_backend: 's3' }), 's3'],
    [file({ preview_kind: 'image' }), 'image'],
    [file({ preview_kind: 'pdf' }), 'pdf'],
    [file({ preview_kind: 'archive' }), 'file'],
  ])('preview %#', (item, kind) => expect(previewOf(item)).toBe(kind));
});

describe('the file actions', () => {
  afterEach(() => vi.unstubAllGlobals());

  const make = (answers: Record<string, unknown>, saved: string | null = '/home/a/copy.bin') => {
    const asked: Array<{ url: string; init?: RequestInit }> = [];
    const written: Array<[string, Uint8Array]> = [];
    const refresh = vi.fn(async () => undefined);
    const state = new ChatUploadsState({
      fetch: async (url, _token, init) => {
        asked.push({ url, init });
        const hit = Object.entries(answers).find(([path]) => url.includes(path));
        if (!hit) throw new Error('unexpected ' + url);
        if (hit[1] instanceof Error) throw hit[1];
        return hit[1];
      },
      confirm: async () => true,
      save: async () => saved,
      writeFile: async (path, bytes) => void written.push([path, bytes]),
      refresh,
    });
    state.setSession('http://svc:3000', 'tok', 'super-admin');
    return { state, asked, written, refresh };
  };

  it('a cloud file is fetched with the token, a local one without; nothing is written when the dialog is cancelled', async () => {
    const seen: Array<[string, string | null, RequestCache | undefined]> = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      seen.push([url, new Headers(init.headers).get('Authorization'), init.cache]);
      return new Response(new Uint8Array([1, 2, 3]));
    });
    const { state, written } = make({});
    await state.download(file({ storage_backend: 's3', public_url: '/api/uploads/s3/voice/v.webm' }));
    await state.download(file());
    expect(seen).toEqual([
      ['http://svc:3000/api/uploads/s3/voice/v.webm', 'Bearer tok', 'no-store'],
      ['http://svc:3000/uploads/voice/voice-1.webm', null, 'no-store'],
    ]);
    expect(written.map(([p, b]) => [p, [...b]])).toEqual([['/home/a/copy.bin', [1, 2, 3]], ['/home/a/copy.bin', [1, 2, 3]]]);
    expect(state.feedback.success).toBe('Файл «voice-1.webm» сохранён локально.');

    const cancelled = make({}, null);
    await cancelled.state.download(file());
    expect(cancelled.written).toEqual([]);
    expect(state.busyAction).toBe('');
  });

  it('a cloud file on another origin is refused before any request; a failed status is named', async () => {
    const fetchSpy = vi.fn(async () => new Response('nope', { status: 404 }));
    vi.stubGlobal('fetch', fetchSpy);
    const { state } = make({});
    await state.download(file({ storage_backend: 's3', public_url: '//evil.test/x' }));
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(state.feedback.error).toContain('Адрес вне сервиса');
    await state.download(file());
    expect(state.feedback.error).toBe('Не удалось скачать файл (404).');
  });

  it('an action posts the one path, shows the report or its own summary, and refreshes; a refusal shows the service text', async () => {
    const { state, asked, refresh } = make({ 'move-to-s3': { moved_files: 1, moved_bytes: 1536 }, 'uploads/delete': { report_message: 'Готово: 1 файл' } });
    await state.run('move-s3', file());
    expect(JSON.parse(String(asked[0].init?.body))).toEqual({ relative_paths: ['voice/voice-1.webm'] });
    expect(state.feedback.success).toBe('Перенесено в S3: 1. Освобождено: 1.5 КБ.');
    await state.run('delete', file());
    expect(state.feedback.success).toBe('Готово: 1 файл');
    expect(refresh).toHaveBeenCalledTimes(2);
    // not allowed: a picture cannot move, and nothing is asked
    await state.run('move-s3', file({ source_type: 'chat_image' }));
    expect(asked).toHaveLength(2);

    const failing = make({ 'move-from-s3': new Error('Не удалось загрузить данные чата (502): Ключи S3 не заданы на сервере') });
    await failing.state.run('restore-s3', file({ storage_backend: 's3' }));
    expect(failing.state.feedback.error).toBe('Не удалось загрузить данные чата (502): Ключи S3 не заданы на сервере');
    expect(failing.refresh).not.toHaveBeenCalled();
  });

  it('the open category is read again on a summary that keeps it; pressing it again closes it; a failed list empties it', async () => {
    const { state, asked } = make({ summary: { total_files: 2, total_size_bytes: 10, categories: [] }, 'list?category=audio': [file()], 'list?category=video': new Error('') });
    await state.pressCategory({ key: 'audio', label: 'Аудио', size_bytes: 0, file_count: 0 });
    expect([state.cloudOpen, state.cloudLabel, state.cloudItems.length]).toEqual([true, 'Аудио', 1]);
    await state.loadSummary(true);
    expect(asked.map((a) => new URL(a.url).pathname.split('/').pop())).toEqual(['list', 'summary', 'list']);
    expect(state.cloudOpen).toBe(true);
    await state.pressCategory({ key: 'audio', label: 'Аудио', size_bytes: 0, file_count: 0 });
    expect([state.cloudOpen, state.cloudKey, state.cloudItems]).toEqual([false, '', []]);

    await state.pressCategory({ key: 'video', label: 'Видео', size_bytes: 0, file_count: 0 });
    expect([state.cloudOpen, state.cloudItems, state.feedback.error]).toEqual([true, [], 'Не удалось открыть список файлов категории.']);
    await state.loadSummary(false);
    expect(state.cloudOpen).toBe(false);
  });
});
