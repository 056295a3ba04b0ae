// What the browser tests call on a blank page: the audio core and the room transports.
export * from '$voice/audio/index';
export * from '../p2pManager';
export * from '../mixer';
export * from '../peerVolume';
export * from '$voice/broadcast/runtime';
