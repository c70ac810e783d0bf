// The modern screen's look: every C64 line drawn as R device rows with its
// last rows darkened (the scan-line gaps), and an optional blur along the
// line. One pass over the target, no allocation but the blurred copy.

export function drawScanLines(
  src: Uint8ClampedArray,
  sw: number,
  sh: number,
  C: number,
  R: number,
  scan: number,
  softness: number,
  out: Uint8ClampedArray,
): void {
  const soft = Math.min(1, Math.max(0, softness));
  const dark = 1 - Math.min(1, Math.max(0, scan));
  const gap = R >= 2 ? Math.floor(R / 2) : 0;
  let blur: Float32Array | null = null;
  if (soft > 0) {
    blur = new Float32Array(sw * sh * 3);
    for (let y = 0; y < sh; y++) {
      for (let x = 0; x < sw; x++) {
        const l = (y * sw + Math.max(0, x - 1)) * 4;
        const m = (y * sw + x) * 4;
        const r = (y * sw + Math.min(sw - 1, x + 1)) * 4;
        const o = (y * sw + x) * 3;
        for (let c = 0; c < 3; c++) blur[o + c] = 0.25 * src[l + c] + 0.5 * src[m + c] + 0.25 * src[r + c];
      }
    }
  }
  const tw = sw * C;
  // Per target column: the sharp source column, and the blur's two source
  // columns with the share of the second.
  const sharpCol = new Int32Array(tw);
  const c0 = new Int32Array(tw);
  const c1 = new Int32Array(tw);
  const frac = new Float32Array(tw);
  for (let x = 0; x < tw; x++) {
    sharpCol[x] = Math.floor(x / C);
    const pos = (x + 0.5) / C - 0.5;
    const whole = Math.floor(pos);
    c0[x] = Math.min(sw - 1, Math.max(0, whole));
    c1[x] = Math.min(sw - 1, Math.max(0, whole + 1));
    frac[x] = Math.min(1, Math.max(0, pos - whole));
  }
  for (let y = 0; y < sh * R; y++) {
    const line = Math.floor(y / R);
    const f = y % R >= R - gap ? dark : 1;
    const rowOut = y * tw * 4;
    for (let x = 0; x < tw; x++) {
      const s = (line * sw + sharpCol[x]) * 4;
      const o = rowOut + x * 4;
      if (blur) {
        const a = (line * sw + c0[x]) * 3;
        const b = (line * sw + c1[x]) * 3;
        const t = frac[x];
        for (let c = 0; c < 3; c++) out[o + c] = (src[s + c] * (1 - soft) + (blur[a + c] * (1 - t) + blur[b + c] * t) * soft) * f;
      } else {
        for (let c = 0; c < 3; c++) out[o + c] = src[s + c] * f;
      }
      out[o + 3] = 255;
    }
  }
}
