// Draws the sounds the client carries among its web resources (static/sounds/). Run by hand when a
// sound changes; the files are committed. Usage: node scripts/make-sounds.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { toneWav } from '../../tools/dev-service/lib/wav.mjs';

const out = fileURLToPath(new URL('../static/sounds/', import.meta.url));
mkdirSync(out, { recursive: true });
const fanfare = [
  { freq: 523.25, ms: 140 }, { freq: 659.25, ms: 140 }, { freq: 783.99, ms: 140 }, { freq: 1046.5, ms: 320 },
  { freq: 0, ms: 60 }, { freq: 783.99, ms: 140 }, { freq: 1046.5, ms: 520 },
];
writeFileSync(`${out}birthday_fanfare.wav`, toneWav(fanfare, { volume: 0.45 }));
