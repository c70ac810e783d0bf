// Sixteen-bit colour masks: bit n stands for C64 colour n.

export function popcount(m: number): number {
  let v = m & 0xffff;
  v = v - ((v >> 1) & 0x5555);
  v = (v & 0x3333) + ((v >> 2) & 0x3333);
  v = (v + (v >> 4)) & 0x0f0f;
  return (v + (v >> 8)) & 0x1f;
}

export function maskOf(colours: (number | null | undefined)[]): number {
  let m = 0;
  for (const c of colours) if (typeof c === "number" && c >= 0 && c < 16) m |= 1 << c;
  return m;
}

export function coloursOf(mask: number): number[] {
  const out: number[] = [];
  for (let c = 0; c < 16; c++) if (mask & (1 << c)) out.push(c);
  return out;
}

// Every choice of k colours of a mask, as masks, in increasing colour order
// (lexicographic over the colours); the visitor stops the walk by answering
// true.
export function eachChoice(mask: number, k: number, visit: (choice: number) => boolean): boolean {
  const cs = coloursOf(mask);
  if (k > cs.length) return false;
  if (k <= 0) return visit(0);
  const idx = Array.from({ length: k }, (_, i) => i);
  for (;;) {
    let m = 0;
    for (const i of idx) m |= 1 << cs[i];
    if (visit(m)) return true;
    let i = k - 1;
    while (i >= 0 && idx[i] === cs.length - k + i) i--;
    if (i < 0) return false;
    idx[i]++;
    for (let j = i + 1; j < k; j++) idx[j] = idx[j - 1] + 1;
  }
}
