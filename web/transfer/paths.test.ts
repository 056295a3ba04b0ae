import { describe, expect, it } from 'vitest';
import {
  adminShareToDrivePath,
  fileExtensionOf,
  folderOfPath,
  joinLocalPath,
  localPathOfPickedFile,
  normalizeLocalPath,
  pathBaseName,
  readLocalFileMetadata,
  transferWorkingDir,
} from './constants';
import { normalizePeerAddress, parseTorrentMeta, serverCopiesAllowed, torrentOfFileMessage } from './fileMessage';
import { quiet, scriptedNative } from './testing/fakeHost';

describe('local paths', () => {
  it.each([
    ['file:///C:/Users/a/b.txt', 'C:\\Users\\a\\b.txt'],
    ['FILE:///c:/x', 'c:\\x'],
    ['file://server/share/a.txt', '\\\\server\\share\\a.txt'],
    ['file://localhost/C:/a.txt', 'C:\\a.txt'],
    ['file://nas/e$/films/f.mkv', 'E:\\films\\f.mkv'],
    ['\\\\nas\\c$\\', 'C:\\'],
    ['\\\\host\\d', 'D:\\'],
    ['\\\\nas\\c$\\Games\\a.bin', 'C:\\Games\\a.bin'],
    ['\\\\nas\\music', '\\\\nas\\music'],
    ['C:/a/b', 'C:\\a\\b'],
    ['   ', ''],
    [null, ''],
    ['relative/a.txt', 'relative/a.txt'],
    // POSIX paths keep their slashes, also around a backslash inside a name.
    ['/home/a/b.txt', '/home/a/b.txt'],
    ['  /home/a/we\\ird.txt ', '/home/a/we\\ird.txt'],
    ['file:///home/a/%D1%84.txt', '/home/a/ф.txt'],
  ])('normalizeLocalPath(%j) = %j', (input, out) => {
    expect(normalizeLocalPath(input)).toBe(out);
  });

  it('keeps a UNC path that is not an administrative share', () => {
    expect(adminShareToDrivePath('\\\\nas\\share\\x')).toBe('\\\\nas\\share\\x');
  });

  it.each([
    [['D:\\dl\\', 'a/b', 'c:d'], 'D:\\dl\\a_b\\c_d'],
    [['D:\\dl', '', '  '], 'D:\\dl'],
    [['/home/u/dl/', 'x\\y', 'z?*'], '/home/u/dl/x_y/z_'],
    [['/home/u/dl', 'Corvane_P2P_Cache'], '/home/u/dl/Corvane_P2P_Cache'],
    [['', 'a'], ''],
  ])('joinLocalPath(%j) = %j', (args, out) => {
    const [base, ...rest] = args as string[];
    expect(joinLocalPath(base, ...rest)).toBe(out);
  });

  it.each([
    ['D:\\Downloads', 42, 'D:\\Downloads\\Corvane_P2P_Cache\\file-42'],
    ['D:\\dl', 0, 'D:\\dl'],
    ['/home/u/Files', 7, '/home/u/Files/Corvane_P2P_Cache/file-7'],
  ])('working dir of %s and %s', (dir, id, out) => {
    expect(transferWorkingDir(dir, id)).toBe(out);
  });

  it.each([
    ['C:\\a\\b.txt', 'b.txt', 'C:\\a'],
    ['/home/u/we\\ird.txt', 'we\\ird.txt', '/home/u'],
    ['C:\\a\\', '', 'C:'],
    ['/x', 'x', '/'],
  ])('base name and folder of %s', (path, base, folder) => {
    expect(pathBaseName(path)).toBe(base);
    expect(folderOfPath(path)).toBe(folder);
  });

  it.each([
    ['report.final.PDF', 'pdf'],
    ['.bashrc', 'bashrc'],
    ['name.', null],
    ['README', null],
  ])('fileExtensionOf(%s) = %s', (name, ext) => {
    expect(fileExtensionOf(name)).toBe(ext);
  });

  it('a picked file with the web view placeholder path has no local path', () => {
    expect(localPathOfPickedFile({ path: 'C:\\fakepath\\photo.jpg' })).toBeNull();
    expect(localPathOfPickedFile({ path: '/home/u/photo.jpg' })).toBe('/home/u/photo.jpg');
    expect(localPathOfPickedFile({})).toBeNull();
  });

  it('metadata of an unreadable file is its base name and 0, never an error', async () => {
    const native = scriptedNative({ get_local_file_metadata: () => Promise.reject('нет файла') });
    const info = await readLocalFileMetadata('/gone/x.iso', native, () => Promise.reject(new Error('no')), quiet);
    expect(info).toEqual({ name: 'x.iso', size: 0 });
    const ok = scriptedNative({ get_local_file_metadata: () => ({ file_name: ' y.iso ', size_bytes: 12 }) });
    expect(await readLocalFileMetadata('/a/y.iso', ok)).toEqual({ name: 'y.iso', size: 12 });
  });
});

describe('file message metadata', () => {
  const withMeta = (meta: unknown) => ({ file_torrent_meta_json: typeof meta === 'string' ? meta : JSON.stringify(meta) });

  it.each([
    ['ready torrent', { p2p_ready: true, p2p_torrent_b64: ' QUJD ', p2p_info_hash: ' ab ' }, { torrentBase64: 'QUJD', infoHash: 'ab' }],
    ['empty torrent text', { p2p_ready: true, p2p_torrent_b64: ' ' }, null],
    ['no ready mark', { p2p_torrent_b64: 'QUJD' }, null],
    ['ready as text', { p2p_ready: 'true', p2p_torrent_b64: 'QUJD' }, null],
  ])('%s', (_n, meta, out) => {
    expect(torrentOfFileMessage(withMeta(meta))).toEqual(out);
  });

  it.each([
    [{ server_payloads: false }, false],
    [{ transfer_mode: 'p2p_only' }, false],
    [{ storage_mode: 'p2p_only' }, false],
    [{ role: 'voice' }, true],
    ['5', true],
    ['[1,2]', true],
    ['{broken', true],
    ['', true],
  ])('server copies of %j: %s', (meta, out) => {
    expect(serverCopiesAllowed(withMeta(meta))).toBe(out);
  });

  it('a JSON array passes as an object without members; a number as none', () => {
    expect(parseTorrentMeta(withMeta('[1]'))).toEqual([1]);
    expect(parseTorrentMeta(withMeta('7'))).toBeNull();
    expect(parseTorrentMeta(withMeta('{x'), quiet)).toBeNull();
  });

  it.each([
    ['10.0.0.5:6881', '10.0.0.5:6881'],
    [' 2001:db8::1:6881 ', '[2001:db8::1]:6881'],
    ['[2001:db8::1]:6881', '[2001:db8::1]:6881'],
    ['[]:6881', null],
    [':6881', null],
    ['10.0.0.5:', null],
    ['10.0.0.5:0', null],
    ['10.0.0.5:70000', null],
    ['10.0.0.5:1.5', null],
    ['10.0.0.5', null],
    [42, null],
  ])('peer address %j → %j', (input, out) => {
    expect(normalizePeerAddress(input)).toBe(out);
  });
});
