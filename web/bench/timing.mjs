// The figures the page benchmarks print: mean, median and 95th percentile
// of a list of times, and a time in milliseconds in a fixed width.

export function stats(times) {
  const t = times.slice().sort((a, b) => a - b);
  return { mean: t.reduce((a, b) => a + b, 0) / t.length, median: t[t.length >> 1], p95: t[Math.floor(t.length * 0.95)] };
}

export const ms = (v) => v.toFixed(3).padStart(8);
