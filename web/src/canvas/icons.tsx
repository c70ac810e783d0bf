// The page's icon set: stroke drawings in a 24 × 24 box, drawn in the
// current text colour with round caps and joins, shown 20 × 20 in the tool
// buttons.

import type { JSX } from "preact";

const DASH = { strokeDasharray: "3 2.4" };
const FILLED = { fill: "currentColor" };

// Each entry draws the inside of the icon's SVG.
const DRAWINGS = {
  frame: () => (
    <>
      <path d="M6 2v16h16" />
      <path d="M2 6h16v16" />
    </>
  ),
  hand: () => (
    <path d="M8 12V5.5a1.5 1.5 0 0 1 3 0V11M11 10.5V4a1.5 1.5 0 0 1 3 0v7M14 10.5V5.5a1.5 1.5 0 0 1 3 0V13M17 11.5a1.5 1.5 0 0 1 3 0V15a7 7 0 0 1-7 7h-1.5a6 6 0 0 1-4.8-2.4L3.4 15.2a1.6 1.6 0 0 1 2.5-2L8 15.5V12" />
  ),
  zoom: () => (
    <>
      <circle cx="10" cy="10" r="6.5" />
      <path d="M14.8 14.8L22 22M10 7v6M7 10h6" />
    </>
  ),
  move: () => (
    <path d="M12 2v20M2 12h20M9 5l3-3 3 3M9 19l3 3 3-3M5 9l-3 3 3 3M19 9l3 3-3 3" />
  ),
  marquee: () => <rect x="3.5" y="5.5" width="17" height="13" style={DASH} />,
  lasso: () => (
    <>
      <ellipse cx="12.5" cy="9.5" rx="8.5" ry="5.5" style={DASH} />
      <path d="M7.5 14c-1.5 1.5-1.5 3.5 0 5s1 3 -.5 3.5" />
    </>
  ),
  wand: () => <path d="M3 21L15 9M17 3v2.5M17 10.5V13M21 7h-2.5M13 7h2.5M19.8 4.2l-1.6 1.6" />,
  pencil: () => <path d="M4 20l1.2-4.6L16.5 4.1a2 2 0 0 1 2.8 0l.6.6a2 2 0 0 1 0 2.8L8.6 18.8 4 20zM14.5 6.1l3.4 3.4" />,
  eraser: () => (
    <>
      <path d="M8.5 18L3.8 13.3a1.5 1.5 0 0 1 0-2.1l7.7-7.7a1.5 1.5 0 0 1 2.1 0l5.4 5.4a1.5 1.5 0 0 1 0 2.1L12 18z" />
      <path d="M3 21h18M8 8.5l6.5 6.5" />
    </>
  ),
  fill: () => (
    <>
      <path d="M10.5 3l8 8-7.5 7.5-8-8z" />
      <path d="M20 15c-1.2 1.8-1.8 2.9-1.8 3.7a1.8 1.8 0 0 0 3.6 0c0-.8-.6-1.9-1.8-3.7z" />
    </>
  ),
  gradient: () => (
    <>
      <rect x="3" y="5" width="18" height="14" />
      <rect x="3" y="5" width="6" height="14" style={{ fill: "currentColor", fillOpacity: 0.25 }} />
      <rect x="9" y="5" width="6" height="14" style={{ fill: "currentColor", fillOpacity: 0.55 }} />
      <rect x="15" y="5" width="6" height="14" style={FILLED} />
    </>
  ),
  replace: () => (
    <>
      <rect x="3" y="3" width="7" height="7" />
      <rect x="14" y="14" width="7" height="7" style={FILLED} />
      <path d="M14 5h3a2 2 0 0 1 2 2v3M17.5 8.5L19 10l1.5-1.5M10 19H7a2 2 0 0 1-2-2v-3M6.5 15.5L5 14l-1.5 1.5" />
    </>
  ),
  line: () => <path d="M4 20L20 4" />,
  rect: () => <rect x="3.5" y="5.5" width="17" height="13" rx="1" />,
  box: () => <rect x="3.5" y="5.5" width="17" height="13" rx="1" style={FILLED} />,
  ellipse: () => <ellipse cx="12" cy="12" rx="8.5" ry="6.5" />,
  disc: () => <ellipse cx="12" cy="12" rx="8.5" ry="6.5" style={FILLED} />,
  curve: () => (
    <>
      <path d="M3 18c4 0 5-12 9-12s5 12 9 12" />
      <path d="M3 18L12 6" style={{ strokeDasharray: "1 2.5" }} />
    </>
  ),
  rrect: () => <rect x="3.5" y="5.5" width="17" height="13" rx="4" />,
  rbox: () => <rect x="3.5" y="5.5" width="17" height="13" rx="4" style={FILLED} />,
  poly: () => <path d="M12 3l9 6.5-3.4 10.5H6.4L3 9.5z" />,
  polyfill: () => <path d="M12 3l9 6.5-3.4 10.5H6.4L3 9.5z" style={FILLED} />,
  text: () => <path d="M5 5V3.5h14V5M12 3.5V20M9 20h6" />,
  image: () => (
    <>
      <rect x="3" y="4" width="18" height="16" rx="1" />
      <circle cx="8.5" cy="9" r="1.8" />
      <path d="M3 17l6-5 4 3.5 3-2.5 5 4" />
    </>
  ),
  sprites: () => (
    <>
      <rect x="2.5" y="2.5" width="12" height="12" style={DASH} />
      <rect x="9.5" y="9.5" width="12" height="12" />
      <path d="M15.5 12.5v6M12.5 15.5h6" />
    </>
  ),
  snap: () => (
    <>
      <rect x="2.5" y="2.5" width="8" height="8" />
      <rect x="2.5" y="2.5" width="3" height="3" style={FILLED} />
      <rect x="13.5" y="13.5" width="8" height="8" />
      <rect x="18.5" y="18.5" width="3" height="3" style={FILLED} />
      <path d="M14 4.5h2.5a2 2 0 0 1 2 2V10M16.5 8l2 2 2-2" />
    </>
  ),
  picker: () => (
    <path d="M19.5 4.5a2.1 2.1 0 0 0-3 0L13.8 7.2l-1.4-1.4-1.4 1.4 1.4 1.4-7.6 7.6L4 19.5 4.5 20l3.3-.8 7.6-7.6 1.4 1.4 1.4-1.4-1.4-1.4 2.7-2.7a2.1 2.1 0 0 0 0-3z" />
  ),
  reverse: () => <path d="M4 8h16M16 4l4 4-4 4M20 16H4M8 12l-4 4 4 4" />,
  apply: () => <path d="M4.5 12.5l5 5 10-11" style={{ strokeWidth: 2.2 }} />,
  cancel: () => <path d="M6 6l12 12M18 6L6 18" style={{ strokeWidth: 2.2 }} />,
  flipH: () => (
    <>
      <path d="M12 3v18" style={DASH} />
      <path d="M9 7L3 12l6 5zM15 7l6 5-6 5z" />
    </>
  ),
  flipV: () => (
    <>
      <path d="M3 12h18" style={DASH} />
      <path d="M7 9l5-6 5 6zM7 15l5 6 5-6z" />
    </>
  ),
  rotate: () => <path d="M19 12a7 7 0 1 1-2.05-4.95M19 4v4h-4" />,
} satisfies Record<string, () => JSX.Element>;

export type IconKey = keyof typeof DRAWINGS;

export const ICON_KEYS = Object.keys(DRAWINGS) as IconKey[];

export function Icon({ name, size = 20 }: { name: IconKey; size?: number }) {
  const draw = DRAWINGS[name];
  return (
    <svg
      class="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {draw()}
    </svg>
  );
}
