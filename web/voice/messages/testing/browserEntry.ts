// What the browser tests call on a blank page: the recogniser and the audio preparation.
export * from '../speechToText';
export * from '../waveform';
