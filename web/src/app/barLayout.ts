// Small layout decisions of the page, each a pure function of numbers:
// which option-bar groups to keep when the bar is too narrow, where a
// pop-over opens (the placement lives with the pop-over itself), and how
// much of the visible picture a floating card covers.

export { placePopover } from "../tools/popoverPlacement";

export interface BarItem {
  w: number;
  rank: number;
  sep: boolean;
  glued: boolean;
  shrink: number;
}

// Shows every separator that stands after a visible item and before a later
// visible item, the first of a run only.
function decideSeparators(items: BarItem[], shown: boolean[]): void {
  let seenItem = false;
  let pending = -1;
  for (let i = 0; i < items.length; i++) {
    if (items[i].sep) {
      shown[i] = false;
      if (seenItem && pending < 0) pending = i;
    } else if (shown[i]) {
      if (pending >= 0) shown[pending] = true;
      pending = -1;
      seenItem = true;
    }
  }
}

function needed(items: BarItem[], shown: boolean[], gap: number): number {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < items.length; i++) {
    if (!shown[i]) continue;
    sum += items[i].w - items[i].shrink;
    n++;
  }
  return sum + gap * Math.max(0, n - 1);
}

export function overflowKeep(items: BarItem[], available: number, gap: number): boolean[] {
  const shown = items.map(() => true);
  decideSeparators(items, shown);
  // Groups: a non-separator, non-glued item and the glued items after it.
  const groups: { rank: number; members: number[]; first: number }[] = [];
  for (let i = 0; i < items.length; i++) {
    if (items[i].sep) continue;
    if (items[i].glued && groups.length > 0 && groups[groups.length - 1].members.at(-1) === i - 1) {
      groups[groups.length - 1].members.push(i);
    } else groups.push({ rank: items[i].rank, members: [i], first: i });
  }
  const order = [...groups].sort((a, b) => a.rank - b.rank || b.first - a.first);
  const setGroup = (g: (typeof groups)[number], on: boolean) => {
    for (const m of g.members) shown[m] = on;
    decideSeparators(items, shown);
  };
  const hidden: (typeof groups)[number][] = [];
  for (const g of order) {
    if (needed(items, shown, gap) <= available) break;
    setGroup(g, false);
    hidden.push(g);
  }
  let failed = -Infinity;
  for (let k = hidden.length - 1; k >= 0; k--) {
    const g = hidden[k];
    if (g.rank < failed) break;
    setGroup(g, true);
    if (needed(items, shown, gap) > available) {
      setGroup(g, false);
      failed = Math.max(failed, g.rank);
    }
  }
  return shown;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function coveredShare(card: Rect, picture: Rect, canvasW: number, canvasH: number): number {
  const v = {
    left: Math.max(0, picture.left),
    top: Math.max(0, picture.top),
    right: Math.min(canvasW, picture.right),
    bottom: Math.min(canvasH, picture.bottom),
  };
  const vw = v.right - v.left;
  const vh = v.bottom - v.top;
  if (vw <= 0 || vh <= 0) return 0;
  const ow = Math.min(card.right, v.right) - Math.max(card.left, v.left);
  const oh = Math.min(card.bottom, v.bottom) - Math.max(card.top, v.top);
  if (ow <= 0 || oh <= 0) return 0;
  return (ow * oh) / (vw * vh);
}
