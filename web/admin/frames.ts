// Community and infrastructure pieces the chat page feeds from its socket.
import { bdoPresenceByUserId, gamePresenceByUserId } from '$community/presenceMaps';

export { refreshInfrastructureIndicator } from './infrastructureIndicator';

/** Black Desert Online presence and running games by user id, shown beside message authors. */
export const presenceMaps = { bdo: bdoPresenceByUserId, games: gamePresenceByUserId };

export { presenceLoads } from '$community/presenceMaps';
export { createCommunityPointWatch } from '$community/communityPointWatch';
