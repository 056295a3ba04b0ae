// What every page of the settings window does with its frame: the page start (history, token
// and role, visible sections, sign-in without a token, origin, role refresh) and the moves of
// the sidebar links, the home cards and the two history buttons.
import { goto } from '$app/navigation';
import { getApiUrl } from '../serverOrigin';
import { readText } from '../storage';
import {
  findVisibleSection,
  generalSections,
  normalizeSettingsRoute,
  pushSettingsRoute,
  sectionRoute,
  settingsHistoryBack,
  settingsHistoryControls,
  settingsHistoryForward,
  statusSections,
  type SettingsHistoryControls,
  type SettingsSection,
} from './settingsNavigation';
import { refreshSettingsRole } from './settingsRole';

export interface SettingsFrameOptions {
  /** The route the page shows. */
  route: string;
  /** The page's own section id; it carries the active mark. */
  sectionId?: string | null;
  /** The console text of a failed role refresh; null for pages that refresh the role themselves. */
  failureText?: string | null;
  /** Moves add browser-history entries instead of replacing the current one. */
  push?: boolean;
  /** Asked before any move; a false answer keeps the page. */
  mayLeave?: () => Promise<boolean> | boolean;
}

const noControls = (route: string): SettingsHistoryControls => ({
  canGoBack: false,
  canGoForward: false,
  currentRoute: route,
  backRoute: null,
  forwardRoute: null,
});

export class SettingsFrame {
  route = $state('');
  sectionId = $state<string | null>(null);
  role = $state('novice');
  status = $state.raw<SettingsSection[]>([]);
  general = $state.raw<SettingsSection[]>([]);
  section = $state.raw<SettingsSection | null>(null);
  controls = $state.raw<SettingsHistoryControls>(noControls(''));
  token = '';
  origin = '';
  private options: SettingsFrameOptions;

  constructor(options: SettingsFrameOptions) {
    this.options = options;
    this.route = normalizeSettingsRoute(options.route);
    this.sectionId = options.sectionId ?? null;
    this.controls = noControls(this.route);
  }

  /** Runs the frame's start; false when the page left for sign-in. */
  async start(): Promise<boolean> {
    this.controls = settingsHistoryControls(this.route);
    this.token = readText('token');
    this.applyRole(readText('role', 'novice'));
    if (!this.token) {
      await goto('/');
      return false;
    }
    this.origin = getApiUrl();
    if (this.options.failureText) {
      const role = await refreshSettingsRole(this.origin, this.token, this.options.failureText);
      if (role !== null) this.applyRole(role);
    }
    return true;
  }

  /** A new route shown by the same page (the fallback page's id changed). */
  async restart(route: string, sectionId: string | null): Promise<boolean> {
    this.route = normalizeSettingsRoute(route);
    this.sectionId = sectionId;
    return this.start();
  }

  applyRole(role: string): void {
    this.role = role || 'novice';
    this.status = statusSections(this.role);
    this.general = generalSections(this.role);
    this.section = findVisibleSection(this.sectionId, this.role);
  }

  private async allowed(): Promise<boolean> {
    if (!this.options.mayLeave) return true;
    try {
      return (await this.options.mayLeave()) !== false;
    } catch {
      return false;
    }
  }

  private navigate(target: string): Promise<void> {
    return goto(target, { replaceState: !this.options.push });
  }

  /** A sidebar link or a home card. */
  async openSection(id: string): Promise<void> {
    const target = sectionRoute(id);
    if (target === this.route) return;
    if (!(await this.allowed())) return;
    this.controls = pushSettingsRoute(this.route, target);
    await this.navigate(target);
  }

  async back(): Promise<void> {
    await this.step(settingsHistoryBack, (c) => c.canGoBack);
  }

  async forward(): Promise<void> {
    await this.step(settingsHistoryForward, (c) => c.canGoForward);
  }

  private async step(move: typeof settingsHistoryBack, possible: (c: SettingsHistoryControls) => boolean): Promise<void> {
    // The leave question only comes when there is somewhere to go.
    if (!possible(settingsHistoryControls(this.route))) return;
    if (!(await this.allowed())) return;
    const next = move(this.route);
    if (!next) return;
    this.controls = next.controls;
    await this.navigate(next.targetRoute);
  }
}
