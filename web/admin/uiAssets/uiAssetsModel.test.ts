import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearUiAssetPreview, uiAssetCatalogue, uiAssetRuntimeStore } from '$shell/uiAssets';
import { broadcastUiAssetPreview, clearUiAssetPreviewEverywhere } from '../adminApi';
import { formatAssetSize, normalizeManifest, slotFacts, withoutExtension } from './uiAssetsModel';

const MIB = 1024 * 1024;

describe('sizes and names', () => {
  it.each([
    [0, '0 Б'],
    [Number.NaN, '0 Б'],
    [1, '1 КБ'],
    [MIB - 1, '1024 КБ'],
    [1.5 * MIB, '1.5 МБ'],
    [MIB, '1.0 МБ'],
  ])('formatAssetSize(%s) is %s', (bytes, text) => expect(formatAssetSize(bytes)).toBe(text));

  it.each([
    ['raid.button.png', 'raid.button'],
    ['logo', 'logo'],
    ['.png', ''],
  ])('withoutExtension(%j) is %j', (name, base) => expect(withoutExtension(name)).toBe(base));
});

describe('slot facts', () => {
  const slot = uiAssetCatalogue[0];
  const lib = [
    { id: 'a', display_name: 'Кнопка', original_name: 'a.png', file_url: '', file_size_bytes: 1, created_at: '' },
    { id: 'b', display_name: 'Стандартная', original_name: 'b.png', file_url: '', file_size_bytes: 1, created_at: '' },
  ];
  it('a manifest without lists: the built-in state and the manifest revision', () => {
    const facts = slotFacts(slot, [], normalizeManifest({ revision: 7 }, 'http://svc'));
    expect([facts.state, facts.onServer, facts.standard, facts.revision]).toEqual(['стандарт', 'Стандартный вариант', 'Встроенный вариант', 7]);
  });
  it('an assignment wins for the state and the name; the standard names the default', () => {
    const m = normalizeManifest(
      { revision: 9, assignments: [{ slot_id: slot.id, asset_id: 'a', file_url: '/x', revision: 4 }], defaults: [{ slot_id: slot.id, asset_id: 'b', file_url: '/y', revision: 3 }] },
      'http://svc',
    );
    expect(slotFacts(slot, lib, m)).toMatchObject({ state: 'замена', onServer: 'Кнопка', standard: 'Стандартная', revision: 4 });
    const onlyDefault = { ...m, assignments: [] };
    expect(slotFacts(slot, lib, onlyDefault)).toMatchObject({ state: 'новый стандарт', onServer: 'Стандартная', revision: 3 });
    // pictures are found in the manifest's own list when the library is not loaded (admins)
    const fromManifest = normalizeManifest({ assets: lib, assignments: [{ slot_id: slot.id, asset_id: 'a', file_url: '/x' }] }, 'http://svc');
    expect(slotFacts(slot, [], fromManifest).onServer).toBe('Кнопка');
  });
});

describe('previews in both windows', () => {
  afterEach(() => clearUiAssetPreview());

  it('stay here when the main window cannot be told, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = async () => {
      throw new Error('no main');
    };
    await broadcastUiAssetPreview('guild.logo', 'data:image/png;base64,AA', 'Логотип', failing);
    expect(get(uiAssetRuntimeStore).previewAssignments['guild.logo']?.source).toBe('data:image/png;base64,AA');
    expect(warn).toHaveBeenCalledWith('[ui-assets] Failed to broadcast preview to main window:', expect.any(Error));
    const sent: unknown[] = [];
    await clearUiAssetPreviewEverywhere(undefined, async (label, event, payload) => void sent.push([label, event, payload]));
    expect(get(uiAssetRuntimeStore).previewAssignments).toEqual({});
    expect(sent).toEqual([['main', 'cv:ui-assets:preview-clear', {}]]);
    warn.mockRestore();
  });
});
