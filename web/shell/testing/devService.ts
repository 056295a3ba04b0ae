// Starts the local service double for a test file.
import { startService } from '../../../tools/dev-service/server.mjs';

export interface DevService {
  url: string;
  state: any;
  router: any;
  close(): Promise<void>;
}

export function startDevService(options: Record<string, unknown> = {}): Promise<DevService> {
  return startService({ port: 0, ...options });
}
