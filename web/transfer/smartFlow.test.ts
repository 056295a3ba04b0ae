import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeChatMessage, type ChatMessage } from '$chat/chatMessage';
import { MIB, SMART_LOCAL_PATHS_KEY, SmartLocalPaths, type SmartDraft } from './smartModel';
import { SmartReceiving, previewMimeType } from './smartReceiving';
import { NOTICE_DROP_FAILED, NOTICE_NO_PATH_ONLY, NOTICE_SEND_FAILED, SmartDrafts, type SmartSendContext } from './smartDrafts';
import { MemoryStorage, json, scriptedFetch, scriptedNative, type FakeRequest, type NativeScript } from './testing/fakeHost';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const quiet = { log: () => {}, info: () => {}, warn: () => {} };
const att = (id: number, extra: Record<string, unknown> = {}) => ({ id, category: 'image', file_name: `p${id}.png`, file_size_bytes: 4, mime_type: 'image/png', storage_state: 'ready', ...extra });
const msg = (id: number, attachments: unknown[]): ChatMessage =>
  normalizeChatMessage({ id, user_id: '2', username: 'bob', element_id: 2, content: '', created_at: '2026-12-16T10:00:00Z', smart_attachments_json: JSON.stringify(attachments) });

function receiving(route: (r: FakeRequest) => Response, script: NativeScript = {}, stored: Record<string, string> = {}) {
  const storage = new MemoryStorage();
  storage.setItem(SMART_LOCAL_PATHS_KEY, JSON.stringify(stored));
  const paths = new SmartLocalPaths(() => storage);
  paths.load();
  const http = scriptedFetch(route);
  const native = scriptedNative({
    download_file_to_transfer_dir: (a) => `/dl/${a.fileName}`,
    read_local_file_bytes_for_transfer: () => [1, 2, 3, 4],
    get_local_file_metadata: () => ({ file_name: 'x', size_bytes: 4 }),
    ...script,
  });
  let urls = 0;
  const r = new SmartReceiving({
    apiUrl: 'http://svc',
    token: () => 't',
    username: () => 'alice',
    clientInstanceId: () => 'cv-test',
    messages: () => [],
    ensureDownloadDir: async () => '/dl',
    native,
    fetch: http.fetch,
    paths,
    changed: () => {},
    createObjectUrl: () => `blob:${++urls}`,
    revokeObjectUrl: () => {},
    log: quiet,
  });
  return { r, http, native, paths, storage };
}

const ok = (r: FakeRequest) => (r.url.endsWith('/query') ? json(200, { downloaded_attachment_ids: [] }) : json(200, {}));
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('receiving', () => {
  it('a fresh installation asks once, downloads both, marks both and shows the picture', async () => {
    const t = receiving(ok);
    const m = msg(1, [att(10), att(11, { category: 'document', file_name: 'a.pdf', mime_type: 'application/pdf' })]);
    await t.r.syncSmartAttachments([m]);
    await settle();
    const queries = t.http.requests.filter((q) => q.url.endsWith('/query'));
    expect(queries.map((q) => q.body)).toEqual([{ attachment_ids: [10, 11], client_instance_id: 'cv-test' }]);
    expect(t.native.calls.filter((c) => c.cmd === 'download_file_to_transfer_dir').map((c) => c.args.url)).toEqual([
      'http://svc/api/chat/smart-attachments/10/download',
      'http://svc/api/chat/smart-attachments/11/download',
    ]);
    expect(t.http.requests.filter((q) => q.url.endsWith('/auto-download-receipt')).map((q) => q.url)).toHaveLength(2);
    expect(t.r.local.get(10)).toMatchObject({ state: 'ready', localPath: '/dl/p10.png', mediaObjectUrl: 'blob:1' });
    expect(t.r.local.get(11)).toMatchObject({ state: 'ready', mediaObjectUrl: null });
    expect(JSON.parse(t.storage.getItem(SMART_LOCAL_PATHS_KEY)!)).toEqual({ 10: '/dl/p10.png', 11: '/dl/a.pdf' });
    // Receipts known: a later pass asks nothing.
    await t.r.syncSmartAttachments([m]);
    expect(t.http.requests.filter((q) => q.url.endsWith('/query'))).toHaveLength(1);
  });

  it('after a restart stored paths show the picture and nothing is downloaded', async () => {
    const t = receiving((r) => json(200, { downloaded_attachment_ids: [10] }), {}, { 10: '/dl/p10.png' });
    await t.r.syncSmartAttachments([msg(1, [att(10)])]);
    await settle();
    expect(t.native.calls.some((c) => c.cmd === 'download_file_to_transfer_dir')).toBe(false);
    expect(t.r.local.get(10)).toMatchObject({ state: 'ready', mediaObjectUrl: 'blob:1' });
  });

  it('a vanished copy: preview fails, "missing", the stored path forgotten, no automatic download', async () => {
    const t = receiving((r) => json(200, { downloaded_attachment_ids: [10] }), { read_local_file_bytes_for_transfer: () => Promise.reject('нет файла') }, { 10: '/dl/p10.png' });
    await t.r.syncSmartAttachments([msg(1, [att(10)])]);
    await settle();
    expect(t.r.local.get(10)).toMatchObject({ state: 'missing', localPath: '/dl/p10.png' });
    expect(t.paths.get(10)).toBeNull();
    await t.r.syncSmartAttachments([msg(1, [att(10)])]);
    await settle();
    expect(t.native.calls.some((c) => c.cmd === 'download_file_to_transfer_dir')).toBe(false);
  });

  it('a failing query downloads nothing and is asked again on the next change', async () => {
    let fail = true;
    const t = receiving((r) => (fail ? json(500, {}) : ok(r)));
    const m = msg(1, [att(10)]);
    await t.r.syncSmartAttachments([m]);
    expect(t.native.calls).toEqual([]);
    fail = false;
    await t.r.syncSmartAttachments([m]);
    await settle();
    expect(t.native.calls.filter((c) => c.cmd === 'download_file_to_transfer_dir')).toHaveLength(1);
  });

  it('one attachment in two messages is handled once; deleted and pending ones are never downloaded', async () => {
    const t = receiving(ok);
    await t.r.syncSmartAttachments([msg(1, [att(10), att(12, { storage_state: 'deleted' })]), msg(2, [att(10), att(13, { storage_state: 'pending' })])]);
    await settle();
    expect(t.http.requests.find((q) => q.url.endsWith('/query'))!.body).toMatchObject({ attachment_ids: [10] });
    expect(t.native.calls.filter((c) => c.cmd === 'download_file_to_transfer_dir')).toHaveLength(1);
  });

  it('an earlier download of this installation: "missing" without downloading; a manual download makes a copy anyway', async () => {
    const t = receiving(() => json(200, { downloaded_attachment_ids: ['10'] }));
    const a = { ...att(10), category: 'image' };
    await t.r.syncSmartAttachments([msg(1, [a])]);
    expect(t.r.local.get(10)!.state).toBe('missing');
    await t.r.downloadSmartAttachment(a as never, true, false);
    expect(t.native.calls.filter((c) => c.cmd === 'download_file_to_transfer_dir')).toHaveLength(1);
  });

  it('a large video keeps the plain card (no read through the bridge); a hostile type is replaced by the family', async () => {
    const t = receiving(ok);
    t.r.local.set(20, { localPath: '/dl/v.mp4', state: 'ready', error: null, mediaObjectUrl: null });
    expect(await t.r.prepareSmartMediaPreview(att(20, { category: 'video', file_size_bytes: 50 * MIB, mime_type: 'video/mp4' }) as never)).toBeNull();
    expect(t.native.calls).toEqual([]);
    expect(previewMimeType({ category: 'image', mime_type: 'text/html' })).toBe('image/*');
    expect(previewMimeType({ category: 'audio', mime_type: 'AUDIO/OGG' })).toBe('audio/ogg');
    expect(previewMimeType({ category: 'video', mime_type: null })).toBe('video/*');
  });
});

function drafts(role = 'member', route: (r: FakeRequest) => Response = () => json(200, {}), script: NativeScript = {}) {
  const notices: string[] = [];
  const added: unknown[] = [];
  const http = scriptedFetch(route);
  const native = scriptedNative({ get_local_file_metadata: ({ path }) => ({ file_name: String(path).split('/').pop(), size_bytes: String(path).includes('big') ? 50 * MIB : String(path).includes('empty') ? 0 : 2 * MIB }), upload_local_file_to_url: () => null, ...script });
  const recv = receiving(() => json(200, {}));
  let answer: number | null | undefined = 30;
  const loaded: ChatMessage[] = [];
  const composerSending: boolean[] = [];
  const d: SmartDrafts = new SmartDrafts({
    apiUrl: 'http://svc',
    token: () => 't',
    role: () => role,
    username: () => 'alice',
    downloadDir: () => '/dl',
    native,
    fetch: http.fetch,
    files: () => ({ addFiles: (r: unknown[]) => void added.push(...r) }) as never,
    receiving: recv.r,
    chooseRetention: async () => answer,
    changed: () => {},
    composerChanged: () => void composerSending.push(d.sending),
    messages: () => loaded,
    createObjectUrl: () => 'blob:preview',
    revokeObjectUrl: () => {},
    log: quiet,
  });
  const origNotice = d.smartAttachmentNotice.bind(d);
  d.smartAttachmentNotice = (text: string) => {
    if (text) notices.push(text);
    origNotice(text);
  };
  return { d, notices, added, http, native, loaded, composerSending, setAnswer: (a: number | null | undefined) => (answer = a) };
}

const file = (name: string, size: number, type = '') => new File([new Uint8Array(size)], name, { type });
const ctx = (over: Partial<SmartSendContext> = {}): SmartSendContext & { cleared: number; sounds: number; offline: number } => {
  const c = {
    elementId: 2,
    connected: true,
    content: ' привет ',
    reply: null,
    linkPreviewJson: null,
    embedPayloadJson: null,
    cleared: 0,
    sounds: 0,
    offline: 0,
    noConnection: () => void c.offline++,
    clear: () => void c.cleared++,
    playSendSound: () => void c.sounds++,
    ...over,
  };
  return c;
};

describe('drafts', () => {
  it.each([
    ['a pasted 2 MiB screenshot', [file('shot.png', 2 * MIB, 'image/png')], 'Добавлено вложений — на сервер: 1.'],
    ['a pasted 30 MiB video without a path', [file('clip.mp4', 30 * MIB, 'video/mp4')], NOTICE_NO_PATH_ONLY],
    ['a fitting picture and an oversized file', [file('p.png', 1000, 'image/png'), file('big.zip', 30 * MIB)], 'Добавлено вложений — на сервер: 1, без пути: 1. Для P2P нужен файл из Проводника или кнопки файла.'],
  ])('%s', (_what, files, notice) => {
    const t = drafts();
    t.d.addPastedOrDroppedFiles(files, 'paste');
    expect(t.notices).toEqual([notice]);
  });

  it('a native drop of a 2 MiB picture and a 50 MiB archive: one chip without preview, one P2P file; only empty files fail', async () => {
    const t = drafts();
    await t.d.addNativeDroppedPaths(['/home/u/pic.png', '/home/u/big.zip']);
    expect(t.d.drafts).toHaveLength(1);
    expect(t.d.drafts[0]).toMatchObject({ name: 'pic.png', mimeType: 'image/png', category: 'image', previewUrl: null, localPath: '/home/u/pic.png' });
    expect(t.added).toHaveLength(1);
    expect(t.notices).toEqual(['Добавлено вложений — на сервер: 1, через P2P: 1.']);
    await t.d.addNativeDroppedPaths(['/home/u/empty.txt']);
    expect(t.notices.at(-1)).toBe(NOTICE_DROP_FAILED);
  });

  it('one drop, one draft: the host\'s paths win over the page\'s file objects of the same drop; alone the page\'s files count', async () => {
    const dragEvent = (files: File[]) =>
      ({ dataTransfer: { types: ['Files'], files, dropEffect: 'none' }, preventDefault() {}, stopPropagation() {} }) as unknown as DragEvent;
    const t = drafts();
    t.d.drop(dragEvent([file('pic.png', 2 * MIB, 'image/png')]));
    await t.d.addNativeDroppedPaths(['/home/u/pic.png']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.d.drafts.map((x) => x.localPath)).toEqual(['/home/u/pic.png']);
    const alone = drafts();
    alone.d.drop(dragEvent([file('pic.png', 2 * MIB, 'image/png')]));
    await vi.advanceTimersByTimeAsync(1000);
    expect(alone.d.drafts).toHaveLength(1);
    expect(alone.d.drafts[0].localPath).toBeNull();
  });

  it('the drag counter keeps the overlay over nested elements; text drags are left alone; notices keep their full time', async () => {
    const t = drafts();
    const ev = (types: string[]) => ({ dataTransfer: { types, files: [] }, preventDefault: vi.fn(), stopPropagation: vi.fn() }) as unknown as DragEvent;
    const text = ev(['text/plain']);
    t.d.dragEnter(text);
    expect([t.d.overlay, (text.preventDefault as ReturnType<typeof vi.fn>).mock.calls.length]).toEqual([false, 0]);
    t.d.dragEnter(ev(['Files']));
    t.d.dragEnter(ev(['Files']));
    t.d.dragLeave(ev(['Files']));
    expect(t.d.overlay).toBe(true);
    t.d.dragLeave(ev(['Files']));
    t.d.dragLeave(ev(['Files']));
    expect([t.d.overlay, t.d.dragDepth]).toEqual([false, 0]);

    t.d.smartAttachmentNotice('первое');
    await vi.advanceTimersByTimeAsync(3000);
    t.d.smartAttachmentNotice('второе');
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.d.notice).toBe('второе');
    await vi.advanceTimersByTimeAsync(2800);
    expect(t.d.notice).toBe('');
  });
});

describe('sending', () => {
  const created = (ids: number[]) => (r: FakeRequest) =>
    r.url.endsWith('/create') ? json(200, { attachments: ids.map((id) => ({ id, storage_state: 'pending' })) }) : json(200, {});

  it('create, then each payload in draft order: natively from a dropped file\'s path, else a POST of the bytes; then cleared with the sound', async () => {
    const t = drafts('member', created([41, 42]));
    await t.d.addNativeDroppedPaths(['/home/u/pic.png']);
    t.d.addPastedOrDroppedFiles([file('shot.png', 100, 'image/png')], 'paste');
    const c = ctx();
    expect(await t.d.sendSmartAttachments(c)).toBe(true);
    const create = t.http.requests.find((r) => r.url.endsWith('/create'))!;
    expect(create.body).toMatchObject({ element_id: 2, content: 'привет', retention_days: 30, is_permanent: false, attachments: [{ file_name: 'pic.png', category: 'image' }, { file_name: 'shot.png', file_size_bytes: 100 }] });
    expect(t.native.calls.find((x) => x.cmd === 'upload_local_file_to_url')!.args).toMatchObject({ path: '/home/u/pic.png', url: 'http://svc/api/chat/smart-attachments/41/payload', expectedSizeBytes: 2 * MIB });
    const post = t.http.requests.find((r) => r.url.endsWith('/42/payload'))!;
    expect(post.headers['content-type']).toBe('image/png');
    expect([t.d.drafts.length, c.cleared, c.sounds]).toEqual([0, 1, 1]);
  });

  it('a text file is sent permanently without a question; a cancelled question sends nothing; offline shows the notice', async () => {
    const t = drafts('member', created([1]));
    t.d.addPastedOrDroppedFiles([file('notes.txt', 10, 'text/plain')], 'paste');
    const ask = vi.fn();
    t.d['d'].chooseRetention = ask as never;
    expect(await t.d.sendSmartAttachments(ctx())).toBe(true);
    expect(ask).not.toHaveBeenCalled();
    expect(t.http.requests[0].body).toMatchObject({ retention_days: null, is_permanent: true });

    const c2 = drafts('member', created([1]));
    c2.d.addPastedOrDroppedFiles([file('p.png', 10, 'image/png')], 'paste');
    c2.setAnswer(undefined);
    expect(await c2.d.sendSmartAttachments(ctx())).toBe(false);
    expect([c2.http.requests.length, c2.d.drafts.length]).toEqual([0, 1]);
    const offline = ctx({ connected: false });
    expect(await c2.d.sendSmartAttachments(offline)).toBe(false);
    expect(offline.offline).toBe(1);
  });

  it('a failed upload keeps the drafts and their created ids: the retry uploads only what is missing, no second create or question', async () => {
    let failPayload = true;
    const t = drafts('member', (r) => (r.url.endsWith('/create') ? json(200, { attachments: [{ id: 51 }, { id: 52 }] }) : r.url.endsWith('/52/payload') && failPayload ? json(500, {}) : json(200, {})));
    t.d.addPastedOrDroppedFiles([file('a.png', 10, 'image/png'), file('b.png', 10, 'image/png')], 'paste');
    expect(await t.d.sendSmartAttachments(ctx())).toBe(false);
    expect(t.notices.at(-1)).toBe(NOTICE_SEND_FAILED);
    expect(t.d.drafts.map((x: SmartDraft) => x.createdAttachmentId)).toEqual([51, 52]);
    failPayload = false;
    const ask = vi.fn();
    t.d['d'].chooseRetention = ask as never;
    expect(await t.d.sendSmartAttachments(ctx())).toBe(true);
    expect(ask).not.toHaveBeenCalled();
    expect(t.http.requests.filter((r) => r.url.endsWith('/create'))).toHaveLength(1);
    expect(t.http.requests.filter((r) => r.url.endsWith('/51/payload'))).toHaveLength(1);
    expect(t.http.requests.filter((r) => r.url.endsWith('/52/payload'))).toHaveLength(2);
  });

  it('a create answer without an id for a draft is a failure: that draft stays with the notice', async () => {
    const t = drafts('member', (r) => (r.url.endsWith('/create') ? json(200, { attachments: [{ id: 61 }] }) : json(200, {})));
    t.d.addPastedOrDroppedFiles([file('a.png', 10, 'image/png'), file('b.png', 10, 'image/png')], 'paste');
    expect(await t.d.sendSmartAttachments(ctx())).toBe(false);
    expect(t.d.drafts).toHaveLength(2);
    expect(t.notices.at(-1)).toBe(NOTICE_SEND_FAILED);
  });

  it('a draft the create answer named no id for goes to the same message on the retry, never to a second one', async () => {
    const t = drafts('member', (r) => (r.url.endsWith('/create') ? json(200, { message_id: 900, attachments: [{ id: 61 }] }) : json(200, {})));
    t.d.addPastedOrDroppedFiles([file('a.png', 10, 'image/png'), file('b.png', 12, 'image/png')], 'paste');
    expect(await t.d.sendSmartAttachments(ctx())).toBe(false);
    // Before the created message has arrived the retry still makes none.
    expect(await t.d.sendSmartAttachments(ctx())).toBe(false);
    t.loaded.push(msg(900, [att(61, { file_name: 'a.png', file_size_bytes: 10 }), att(62, { file_name: 'b.png', file_size_bytes: 12 })]));
    expect(await t.d.sendSmartAttachments(ctx())).toBe(true);
    expect(t.http.requests.filter((r) => r.url.endsWith('/create'))).toHaveLength(1);
    expect(t.http.requests.filter((r) => r.url.endsWith('/payload')).map((r) => r.url.split('/').at(-2))).toEqual(['61', '62']);
    expect(t.d.drafts).toEqual([]);
  });

  it.each([
    ['left as it was sent', {}, 1],
    ['changed meanwhile', { content: 'новый текст' }, 0],
    ['given a reply meanwhile', { reply: { reply_to_message_id: 5, reply_preview_content: 'x', reply_preview_username: 'bob', reply_preview_html: null } }, 0],
  ])('a retry that makes no message clears the composer only when it is %s', async (_what, later, cleared) => {
    let fail = true;
    const t = drafts('member', (r) => (r.url.endsWith('/create') ? json(200, { attachments: [{ id: 71 }] }) : fail ? json(500, {}) : json(200, {})));
    t.d.addPastedOrDroppedFiles([file('a.png', 10, 'image/png')], 'paste');
    const first = ctx();
    expect(await t.d.sendSmartAttachments(first)).toBe(false);
    expect(first.cleared).toBe(0);
    fail = false;
    const retry = ctx(later as Partial<SmartSendContext>);
    expect(await t.d.sendSmartAttachments(retry)).toBe(true);
    expect([retry.cleared, retry.sounds, t.d.drafts.length]).toEqual([cleared, 1, 0]);
  });

  it('the composer is redrawn when a send ends, in failure as in success, so its button works again', async () => {
    let fail = true;
    const t = drafts('member', (r) => (r.url.endsWith('/create') ? json(200, { attachments: [{ id: 81 }] }) : fail ? json(500, {}) : json(200, {})));
    t.d.addPastedOrDroppedFiles([file('a.png', 10, 'image/png')], 'paste');
    await t.d.sendSmartAttachments(ctx());
    expect(t.composerSending).toEqual([true, false]);
    fail = false;
    await t.d.sendSmartAttachments(ctx());
    expect(t.composerSending).toEqual([true, false, true, false]);
  });
});
