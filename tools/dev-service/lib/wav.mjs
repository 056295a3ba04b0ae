// Small 16-bit mono PCM WAV files made from sine notes: the sounds of the double and the client's
// own fanfare are drawn with it, so no sound file comes from anywhere else.

/** notes: [{freq, ms}] played back to back with a short fade at each end; answers a Buffer. */
export function toneWav(notes, { sampleRate = 22050, volume = 0.5 } = {}) {
  const total = notes.reduce((sum, n) => sum + Math.round((n.ms / 1000) * sampleRate), 0);
  const data = Buffer.alloc(total * 2);
  let at = 0;
  for (const note of notes) {
    const count = Math.round((note.ms / 1000) * sampleRate);
    const fade = Math.min(count / 2, Math.round(sampleRate * 0.005));
    for (let i = 0; i < count; i++) {
      const edge = Math.min(1, i / fade, (count - 1 - i) / fade);
      const v = note.freq > 0 ? Math.sin((2 * Math.PI * note.freq * i) / sampleRate) * volume * edge : 0;
      data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), (at + i) * 2);
    }
    at += count;
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
