// The transfer engine installed over scripted parts: the given native bridge, the service
// answering from `route`, web storage in memory and quiet logs; `deps` adds or replaces parts.
import type { EngineDeps, TransferHost } from '../engine';
import { installTransferEngine } from '../frames';
import type { PanelDeps } from '../panel';
import { MemoryStorage, quiet, scriptedFetch, type FakeRequest } from './fakeHost';

export function scriptedEngine(host: TransferHost, native: EngineDeps['native'], route: (req: FakeRequest) => Response | Promise<Response>, deps: EngineDeps = {}, panelDeps: PanelDeps = {}) {
  const http = scriptedFetch(route);
  const installed = installTransferEngine(host, { native, fetch: http.fetch, storage: new MemoryStorage(), log: quiet, ...deps }, panelDeps);
  return { ...installed, http };
}
