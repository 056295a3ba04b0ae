// Decimal rounding of a double, half away from zero, decided on the double's exact binary value
// (0.145 is stored a little below 0.145, so it rounds to 0.14 at two places). Text rounding of
// toFixed/toPrecision output would decide on an already rounded text and miss such cases.

const view = new DataView(new ArrayBuffer(8));

/** |v| as digits / 10^scale, exactly (v finite). */
function exactDecimal(v: number): { digits: bigint; scale: number } {
  view.setFloat64(0, Math.abs(v));
  const hi = view.getUint32(0);
  const lo = view.getUint32(4);
  const biased = (hi >>> 20) & 0x7ff;
  let mantissa = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  let exponent: number;
  if (biased === 0) {
    exponent = -1074;
  } else {
    mantissa |= 1n << 52n;
    exponent = biased - 1075;
  }
  if (mantissa === 0n) return { digits: 0n, scale: 0 };
  // Trailing zero bits make the powers of five smaller without changing the value.
  while ((mantissa & 1n) === 0n) {
    mantissa >>= 1n;
    exponent++;
  }
  if (exponent >= 0) return { digits: mantissa << BigInt(exponent), scale: 0 };
  return { digits: mantissa * 5n ** BigInt(-exponent), scale: -exponent };
}

/** v rounded to `places` decimals (negative places round to tens, hundreds, …). */
function roundAt(v: number, digits: bigint, scale: number, places: number): number {
  if (scale <= places) return v;
  const divisor = 10n ** BigInt(scale - places);
  let q = digits / divisor;
  if ((digits % divisor) * 2n >= divisor) q += 1n;
  const magnitude = Number(`${q}e${-places}`);
  return v < 0 ? -magnitude : magnitude;
}

/** Rounded to `places` decimals, half away from zero. */
export function roundDecimals(v: number, places: number): number {
  if (!Number.isFinite(v) || v === 0 || Number.isInteger(v)) return v;
  const { digits, scale } = exactDecimal(v);
  return roundAt(v, digits, scale, places);
}

/** Rounded to `significant` significant digits, half away from zero. */
export function roundSignificant(v: number, significant: number): number {
  if (!Number.isFinite(v) || v === 0) return v;
  if (Number.isInteger(v) && Math.abs(v) < 10 ** significant) return v;
  const { digits, scale } = exactDecimal(v);
  const leading = digits.toString().length - scale - 1;
  return roundAt(v, digits, scale, significant - 1 - leading);
}
