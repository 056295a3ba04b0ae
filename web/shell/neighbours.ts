// What the root layout calls in the voice and community subsystems: the audio preparation, and
// the two presence pollers every window runs.
export { prepareNativeAudioOutput } from '$voice/audio/output';
export type { PresenceContext } from '$community/presenceReporter';
export { bdoPresencePoller as bdoProcessPoller, gamePresencePoller as trackedGamesPoller } from '$community/presenceReporter';
