// The profile record as the service answers it, with its defaults and constant tables.
import type { UserRole } from '../roles';

export interface ResponsibleRoom {
  element_id: string | number;
  room_name: string;
  folder_name: string;
  element_type: string;
}

export interface UserProfile {
  id?: string | number;
  username: string;
  real_name: string;
  game_nickname: string;
  gender: 'male' | 'female';
  role: UserRole | string;
  email: string | null;
  email_verified_at: string | null;
  custom_title: string | null;
  avatar_url: string | null;
  registered_at: string | null;
  birth_day: number | null;
  birth_month: number | null;
  birth_year: number | null;
  birth_place_text: string | null;
  birth_timezone_iana: string | null;
  birth_timezone_label: string | null;
  guild_passport_code: string | null;
  about_text: string | null;
  link_vk: string | null;
  link_telegram: string | null;
  link_steam: string | null;
  contact_email: string | null;
  contact_phone: string | null;
  timezone_msk: string | null;
  os_name: string | null;
  os_version: string | null;
  cpu_name: string | null;
  ram_gb: number | null;
  gpu_name: string | null;
  app_version: string | null;
  app_build: number | null;
  network_quality: string | null;
  responsible_rooms: ResponsibleRoom[];
  email_duplicate_matches: string[];
  [extra: string]: unknown;
}

export const emptyUserProfile: Readonly<UserProfile> = Object.freeze({
  username: '',
  real_name: '',
  game_nickname: '',
  gender: 'male',
  role: 'novice',
  email: null,
  email_verified_at: null,
  custom_title: null,
  avatar_url: null,
  registered_at: null,
  birth_day: null,
  birth_month: null,
  birth_year: null,
  birth_place_text: null,
  birth_timezone_iana: null,
  birth_timezone_label: null,
  guild_passport_code: null,
  about_text: null,
  link_vk: null,
  link_telegram: null,
  link_steam: null,
  contact_email: null,
  contact_phone: null,
  timezone_msk: null,
  os_name: null,
  os_version: null,
  cpu_name: null,
  ram_gb: null,
  gpu_name: null,
  app_version: null,
  app_build: null,
  network_quality: null,
  responsible_rooms: [],
  email_duplicate_matches: [],
}) as UserProfile;

/** An answer laid over the defaults: absent members take the default, present ones (null too) stay. */
export function mergeProfile(answer: unknown): UserProfile {
  const base: UserProfile = { ...emptyUserProfile, responsible_rooms: [], email_duplicate_matches: [] };
  if (!answer || typeof answer !== 'object') return base;
  return { ...base, ...(answer as Record<string, unknown>) } as UserProfile;
}

export const genderOptions = Object.freeze([
  { value: 'male', label: 'Мужской' },
  { value: 'female', label: 'Женский' },
] as const);

export const passportCardSections = Object.freeze([
  { id: 'passport', label: 'Паспорт' },
  { id: 'automatic', label: 'Автоматические данные' },
  { id: 'extra', label: 'Доп. информация' },
  { id: 'links', label: 'Ссылки' },
] as const);

export interface ProfileWindowState {
  isOpen: boolean;
  username: string;
  user_id?: string | number;
  position: { x: number; y: number };
}

export const profileOverlayInitialState: Readonly<ProfileWindowState> = Object.freeze({ isOpen: false, username: '', position: Object.freeze({ x: 100, y: 100 }) });

export const avatarMaxBytes = 5 * 1024 * 1024;
