// Where a pop-over opens relative to its button: as wide as wanted within the
// window's margins, below the button when it fits there or when there is at
// least as much room below as above, otherwise above it.

export interface ButtonRect {
  left: number;
  top: number;
  bottom: number;
}

export interface PopoverPlace {
  left: number;
  width: number;
  top: number;
  maxHeight: number;
}

export function placePopover(
  b: ButtonRect,
  wanted: number,
  contentHeight: number,
  windowW: number,
  windowH: number,
  gap = 4,
  margin = 8,
): PopoverPlace {
  const width = Math.max(0, Math.min(wanted, windowW - 2 * margin));
  const left = Math.max(margin, Math.min(windowW - width - margin, b.left));
  const below = Math.max(0, windowH - margin - (b.bottom + gap));
  const above = Math.max(0, b.top - gap - margin);
  if (contentHeight <= below || below >= above) return { left, width, top: b.bottom + gap, maxHeight: below };
  return { left, width, top: b.top - gap - Math.min(contentHeight, above), maxHeight: above };
}
