// Draws the page icon (static/favicon.png): a white "К" on the accent-coloured rounded square.
// Run by hand when the drawing changes; the PNG is committed. Usage: node scripts/make-favicon.mjs [size]
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const size = Number(process.argv[2] ?? 64);
const samples = 4; // supersampling per axis, for smooth edges
const accent = [0x72, 0x89, 0xda];
const white = [0xff, 0xff, 0xff];

// Shapes in a unit square, y down.
function insideRoundedSquare(x, y) {
  const r = 0.2;
  const cx = Math.min(Math.max(x, r), 1 - r);
  const cy = Math.min(Math.max(y, r), 1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}
function distToSegment(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}
function insideLetter(x, y) {
  const w = 0.065; // half stroke width
  return (
    distToSegment(x, y, 0.34, 0.24, 0.34, 0.76) <= w ||
    distToSegment(x, y, 0.36, 0.5, 0.68, 0.24) <= w ||
    distToSegment(x, y, 0.42, 0.46, 0.7, 0.76) <= w
  );
}

const raw = Buffer.alloc((size * 4 + 1) * size);
for (let py = 0; py < size; py++) {
  raw[py * (size * 4 + 1)] = 0; // filter: none
  for (let px = 0; px < size; px++) {
    let bg = 0, fg = 0;
    for (let sy = 0; sy < samples; sy++) {
      for (let sx = 0; sx < samples; sx++) {
        const x = (px + (sx + 0.5) / samples) / size;
        const y = (py + (sy + 0.5) / samples) / size;
        if (!insideRoundedSquare(x, y)) continue;
        if (insideLetter(x, y)) fg++;
        else bg++;
      }
    }
    const n = samples * samples;
    const cover = (bg + fg) / n;
    const o = py * (size * 4 + 1) + 1 + px * 4;
    for (let c = 0; c < 3; c++) {
      raw[o + c] = bg + fg ? Math.round((accent[c] * bg + white[c] * fg) / (bg + fg)) : 0;
    }
    raw[o + 3] = Math.round(cover * 255);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
const header = Buffer.alloc(13);
header.writeUInt32BE(size, 0);
header.writeUInt32BE(size, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0))
]);
const out = fileURLToPath(new URL('../static/favicon.png', import.meta.url));
writeFileSync(out, png);
console.log(`wrote ${out} (${size}x${size}, ${png.length} bytes)`);
