import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installStorage } from './testing/memoryStorage';
import {
  applyUiAssetManifest,
  clearUiAssetPreview,
  resolveUiAssetUrl,
  resolveUiAssetVisual,
  setUiAssetPreview,
  slotFallback,
  uiAssetCatalogue,
  uiAssetRuntimeStore,
  UI_ASSET_CACHE_KEY,
} from './uiAssets';
import { applyBranding, brandingStore } from './branding';

let local: Storage;
beforeEach(() => ({ local } = installStorage()));

it('the catalogue holds 44 slots in the groups of the panel', () => {
  const sizes: Record<string, number> = {};
  for (const s of uiAssetCatalogue) sizes[s.group] = (sizes[s.group] ?? 0) + 1;
  expect(uiAssetCatalogue).toHaveLength(44);
  expect(new Set(uiAssetCatalogue.map((s) => s.id)).size).toBe(44);
  expect(sizes).toEqual({ 'Композер': 17, 'Верхняя панель': 7, 'Дерево комнат': 7, 'Боковая панель': 6, 'Голосовая комната': 3, 'Реакции': 2, 'Гильдия': 1, 'Редактор текста': 1 });
  expect(slotFallback('no.such.slot')).toEqual({ type: 'text', text: '?' });
});

describe('resolveUiAssetUrl', () => {
  it.each([
    ['http://svc///', 'pics/a.png', 7, 'http://svc/pics/a.png?ui_asset_rev=7'],
    ['http://svc', '/pics/a.png', 0, 'http://svc/pics/a.png'],
    ['http://svc', '/a.png?ui_asset_rev=1&x=2', 3, 'http://svc/a.png?ui_asset_rev=3&x=2'],
    ['http://svc', 'DATA:image/png;base64,AAAA', 9, 'DATA:image/png;base64,AAAA'],
    ['http://svc', 'blob:http://svc/uuid', 9, 'blob:http://svc/uuid'],
    ['http://svc', 'https://cdn.example/a.png', 2, 'https://cdn.example/a.png?ui_asset_rev=2'],
    ['', 'rel/a.png', 4, '/rel/a.png?ui_asset_rev=4'],
    ['http://svc', '  ', 4, ''],
  ])('%j + %j (rev %j) → %j', (base, file, rev, want) => {
    expect(resolveUiAssetUrl(base, file, rev)).toBe(want);
  });
});

it('a manifest resolves slots; previews win and survive refreshes; the cache leaves previews out', () => {
  applyUiAssetManifest('http://svc', {
    revision: 3,
    assignments: [
      { slot_id: 'guild.logo', file_url: '/a.png', revision: 1, asset_id: 'a' },
      { slot_id: 'guild.logo', file_url: '/b.png', revision: 2, asset_id: 'b' },
      { slot_id: 'header.refresh' },
    ],
    defaults: [{ slot_id: 'composer.send', file_url: '/send.png', asset_id: 'd' }],
  });
  const fallback = slotFallback('guild.logo');
  let runtime = get(uiAssetRuntimeStore);
  expect(resolveUiAssetVisual(runtime, 'guild.logo', fallback)).toEqual({ type: 'image', src: 'http://svc/b.png?ui_asset_rev=2', alt: 'b', source: 'server' });
  expect(resolveUiAssetVisual(runtime, 'composer.send', slotFallback('composer.send')).source).toBe('server-default');
  expect(resolveUiAssetVisual(runtime, 'header.refresh', slotFallback('header.refresh'))).toEqual({ type: 'text', text: '🔄', source: 'fallback' });
  setUiAssetPreview(' guild.logo ', 'data:image/png;base64,AA', 'проба');
  applyUiAssetManifest('http://svc', { revision: 4, assignments: [] });
  runtime = get(uiAssetRuntimeStore);
  expect(resolveUiAssetVisual(runtime, 'guild.logo', fallback).source).toBe('preview');
  expect(JSON.parse(local.getItem(UI_ASSET_CACHE_KEY) as string).previewAssignments).toEqual({});
  clearUiAssetPreview();
  expect(resolveUiAssetVisual(get(uiAssetRuntimeStore), 'guild.logo', fallback).source).toBe('fallback');
});

describe('branding', () => {
  it.each([
    [{ guild_name: '  Северная   Гавань  ' }, 'Северная Гавань'],
    [{ guild_name: '' }, 'Ясная Гавань'],
    [{ guildName: 'Первая', guild_name: 'Вторая' }, 'Первая'],
    [{ guildName: null, guild_name: 'Вторая' }, 'Вторая'],
  ])('%j → %j', (answer, name) => {
    brandingStore.set({ guildName: 'Было', productName: 'Продукт', hydrated: false, syncError: 'x' });
    const next = applyBranding(answer);
    expect(next).toEqual({ guildName: name, productName: 'Продукт', hydrated: true, syncError: '' });
    expect(JSON.parse(local.getItem('cv:branding:v1') as string)).toEqual({ guildName: name, productName: 'Продукт', hydrated: true });
  });
});
