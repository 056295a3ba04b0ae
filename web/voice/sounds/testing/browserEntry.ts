// What the browser tests call on a blank page: the sound runtime, the synthesizer and the file.
export * from '../catalogue';
export * from '../synth';
export * from '../soundEvents';
export * from '../customization';
