// The community and product names: cached in shared storage, refreshed from the service.
import { writable, get } from 'svelte/store';
import { getApiUrl } from './serverOrigin';
import { readKey, writeKey } from './storage';

export interface Branding {
  guildName: string;
  productName: string;
  hydrated: boolean;
  syncError: string;
}

export const DEFAULT_GUILD_NAME = 'Ясная Гавань';
export const DEFAULT_PRODUCT_NAME = 'Corvane';
export const BRANDING_CACHE_KEY = 'cv:branding:v1';

export function normalizeBrandName(value: unknown, fallback: string): string {
  const text = (value === undefined || value === null ? '' : String(value)).trim().replace(/\s+/g, ' ');
  return text === '' ? fallback : text;
}

function readCache(): Branding {
  const base = { guildName: DEFAULT_GUILD_NAME, productName: DEFAULT_PRODUCT_NAME, hydrated: false, syncError: '' };
  const raw = readKey(BRANDING_CACHE_KEY);
  if (raw === null) return base;
  try {
    const cached = JSON.parse(raw) ?? {};
    return {
      guildName: normalizeBrandName(cached.guildName, DEFAULT_GUILD_NAME),
      productName: normalizeBrandName(cached.productName, DEFAULT_PRODUCT_NAME),
      hydrated: cached.hydrated === true,
      syncError: '',
    };
  } catch (error) {
    console.warn('[branding] Failed to read cached branding:', error);
    return base;
  }
}

export const brandingStore = writable<Branding>(readCache());

function firstPresent(...values: unknown[]): unknown {
  return values.find((v) => v !== undefined && v !== null);
}

export function applyBranding(answer: Record<string, unknown>): Branding {
  const current = get(brandingStore);
  const next: Branding = {
    guildName: normalizeBrandName(firstPresent(answer?.guildName, answer?.guild_name, current.guildName), DEFAULT_GUILD_NAME),
    productName: normalizeBrandName(firstPresent(answer?.productName, answer?.product_name, current.productName), DEFAULT_PRODUCT_NAME),
    hydrated: true,
    syncError: '',
  };
  brandingStore.set(next);
  try {
    if (!writeKey(BRANDING_CACHE_KEY, JSON.stringify({ guildName: next.guildName, productName: next.productName, hydrated: true })) && globalThis.localStorage) {
      throw new Error('write refused');
    }
  } catch (error) {
    console.warn('[branding] Failed to cache branding:', error);
  }
  return next;
}

export async function syncBranding(origin: string = getApiUrl()): Promise<Branding | undefined> {
  try {
    const res = await fetch(`${origin.replace(/\/+$/, '')}/api/public/branding?ts=${Date.now()}`, { cache: 'no-store' });
    if (res.status < 200 || res.status > 299) throw new Error(`Не удалось загрузить брендинг (${res.status})`);
    return applyBranding(await res.json());
  } catch (error) {
    const text = error instanceof Error && error.message ? error.message : 'Не удалось загрузить брендинг.';
    brandingStore.update((b) => ({ ...b, syncError: text }));
    console.warn('[branding] Sync failed:', error);
    return undefined;
  }
}
