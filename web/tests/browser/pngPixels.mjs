// Colours read back from a screenshot: a decoder of the 8-bit, non-interlaced RGB(A) PNG files
// that DevTools screenshots are, and a check of sampled points against expected colours.
import { inflateSync } from 'node:zlib';

/** {width, height, pixel(x, y) → [r, g, b]} of a PNG buffer. */
export function decodePng(buffer) {
  const buf = Buffer.from(buffer);
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buf.length) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) throw new Error(`unsupported PNG (depth ${depth}, colour ${colour}, interlace ${interlace})`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  return {
    width,
    height,
    pixel(x, y) {
      const i = Math.round(y) * stride + Math.round(x) * channels;
      return [out[i], out[i + 1], out[i + 2]];
    },
  };
}

const hexRgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

/**
 * The sampled points whose colour is farther than `tolerance` (per channel) from the expected one:
 * [{name, x, y, expected, seen}]. The points are CSS pixels; `scale` is the screenshot's device
 * pixel ratio.
 */
export function colourMisses(image, points, { tolerance = 10, scale = 1 } = {}) {
  const misses = [];
  for (const { name, x, y, colour } of points) {
    const seen = image.pixel(x * scale, y * scale);
    const expected = hexRgb(colour);
    if (seen.some((v, i) => Math.abs(v - expected[i]) > tolerance)) misses.push({ name, x, y, expected: colour, seen: `rgb(${seen.join(', ')})` });
  }
  return misses;
}

/** A point `dx`, `dy` inside an element's box (negative: from its right or bottom edge). */
export const pointIn = (page, selector, dx, dy) =>
  page.$eval(
    selector,
    (el, dx, dy) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(dx >= 0 ? r.left + dx : r.right + dx), y: Math.round(dy >= 0 ? r.top + dy : r.bottom + dy) };
    },
    dx,
    dy,
  );

/** The chat page's sampled points and the palette colour each must show. */
export async function chatPagePoints(page) {
  return [
    { name: 'sidebar', ...(await pointIn(page, '.rooms', 4, -4)), colour: '#2f3136' },
    { name: 'user panel', ...(await pointIn(page, '.user-panel', 3, 3)), colour: '#292b2f' },
    { name: 'header button', ...(await pointIn(page, '.btn-guild-games', 4, 20)), colour: '#4a5568' },
    { name: 'send button', ...(await pointIn(page, '.btn-send', 4, 20)), colour: '#7289da' },
    { name: 'page', ...(await pointIn(page, '.chat-header', 4, 4)), colour: '#36393f' },
  ];
}

/** Whether the status glow's ring (2 px inside its box's right edge, mid-height) is green. */
export async function glowIsGreen(page, image, scale = 1) {
  const ring = await pointIn(page, '.server-status-indicator', -2, 16);
  const [r, g] = image.pixel(ring.x * scale, ring.y * scale);
  return g - r > 20;
}
