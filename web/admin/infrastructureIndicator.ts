// The main window's infrastructure indicator: the service's global status behind the top-bar
// button, refreshed every 60 s, when the window is opened and on every infrastructure frame.
import { writable, type Readable } from 'svelte/store';
import { indicatorRefresh } from '$shell/windows';
import { infrastructureApi } from './infrastructureApi';

export interface InfrastructureIndicatorState {
  status: string;
  hasData: boolean;
}

export const POLL_MS = 60_000;
const NEUTRAL: InfrastructureIndicatorState = { status: 'unknown', hasData: false };
const state = writable<InfrastructureIndicatorState>(NEUTRAL);
export const infrastructureIndicator: Readable<InfrastructureIndicatorState> = { subscribe: state.subscribe };

export interface IndicatorSource {
  apiUrl(): string;
  token(): string;
}

let source: IndicatorSource | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

/** Refreshes overlap freely: the answer that arrives last sets the indicator. */
export async function refreshInfrastructureIndicator(): Promise<void> {
  const token = source?.token() ?? '';
  if (!source || !token) {
    state.set(NEUTRAL);
    return;
  }
  try {
    const answer = await infrastructureApi.status({ apiUrl: source.apiUrl(), token });
    const status = typeof answer?.global_status === 'string' && answer.global_status !== '' ? answer.global_status : 'unknown';
    state.set({ status, hasData: status !== 'unknown' });
  } catch (error) {
    console.warn('Не удалось обновить индикатор Сердца Корвейна:', error);
    state.set(NEUTRAL);
  }
}

/** One refresh now and one every 60 s; a second call while the timer runs does nothing. */
export function startInfrastructureIndicatorPoll(from?: IndicatorSource): void {
  if (from) bindInfrastructureIndicator(from);
  if (timer !== null) return;
  void refreshInfrastructureIndicator();
  timer = setInterval(() => void refreshInfrastructureIndicator(), POLL_MS);
}

/** The chat page's token and origin; the window opener refreshes through it too. */
export function bindInfrastructureIndicator(from: IndicatorSource): void {
  source = from;
  indicatorRefresh.infrastructure = () => void refreshInfrastructureIndicator();
}

/** The chat page's teardown: no timer, no source, the neutral look. */
export function stopInfrastructureIndicatorPoll(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  source = null;
  indicatorRefresh.infrastructure = () => {};
  state.set(NEUTRAL);
}
