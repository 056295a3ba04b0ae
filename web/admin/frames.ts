// Community and infrastructure pieces the chat page feeds from its socket.
export { refreshInfrastructureIndicator } from './infrastructureIndicator';

/** Black Desert Online presence and running games by user id, shown beside message authors. */
export const presenceMaps = {
  bdo: new Map<string, Record<string, unknown>>(),
  games: new Map<string, unknown[]>(),
};

/** The unvoted-votes indicator and the recent community-point events (members and up). */
export function startCommunityPointPoll(): void {}

/** Black Desert Online presence of the members (start-up task, every 30 s once built). */
export async function pollBdoPresence(): Promise<void> {}

/** Running tracked games of the members (start-up task, every 60 s once built). */
export async function pollGamePresence(): Promise<void> {}
