// The session's SFU runtime: the SFU session bound to the service's token request and the
// client library's room.
import { createLivekitRoom } from './livekitRoom';
import type { SfuRuntime, SfuRuntimeOptions } from './session';
import { VoiceRoomSfuManager, requestSfuToken } from './sfuManager';

export function createSfuRuntime(o: SfuRuntimeOptions): SfuRuntime {
  return new VoiceRoomSfuManager({
    currentUserId: o.currentUserId,
    elementId: o.elementId,
    apiUrl: o.apiUrl,
    fetchToken: () => requestSfuToken(o.apiUrl, o.token, o.elementId, o.onDiagnostic),
    createRoom: createLivekitRoom,
    applyRemoteOutput: o.applyRemoteOutput,
    onPeerState: o.onPeerState,
    onRemoteStream: o.onRemoteStream,
    onRemoteStreamClosed: o.onRemoteStreamClosed,
    onError: o.onError,
    onDiagnostic: o.onDiagnostic,
  });
}
