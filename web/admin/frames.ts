// Community and infrastructure pieces the chat page feeds from its socket.

/** Re-reads the infrastructure status for the top bar; the indicator is not built yet. */
export function refreshInfrastructureIndicator(): void {}

/** Black Desert Online presence and running games by user id, shown beside message authors. */
export const presenceMaps = {
  bdo: new Map<string, Record<string, unknown>>(),
  games: new Map<string, unknown[]>(),
};
