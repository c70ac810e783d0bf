// The handle of a box under a point (corners, edges, or "move") and the
// resize cursor of each handle: shared by the framing on the canvas and the
// floating piece's scaling grips.

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w" | "move";

export const COMPASS: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

export function handleAt(r: [number, number, number, number], x: number, y: number, t = 7): Handle {
  const [x0, y0, x1, y1] = r;
  const nearX0 = Math.abs(x - x0) <= t;
  const nearX1 = Math.abs(x - x1) <= t;
  const nearY0 = Math.abs(y - y0) <= t;
  const nearY1 = Math.abs(y - y1) <= t;
  const across = nearX0 && nearX1 ? (x < (x0 + x1) / 2 ? "w" : "e") : nearX0 ? "w" : nearX1 ? "e" : "";
  const down = nearY0 && nearY1 ? (y < (y0 + y1) / 2 ? "n" : "s") : nearY0 ? "n" : nearY1 ? "s" : "";
  if (across && down) return (down + across) as Handle;
  if (across && y >= y0 - t && y <= y1 + t) return across as Handle;
  if (down && x >= x0 - t && x <= x1 + t) return down as Handle;
  return "move";
}

export function handleCursor(h: Handle): string {
  if (h === "nw" || h === "se") return "nwse-resize";
  if (h === "ne" || h === "sw") return "nesw-resize";
  if (h === "n" || h === "s") return "ns-resize";
  if (h === "e" || h === "w") return "ew-resize";
  return "move";
}
