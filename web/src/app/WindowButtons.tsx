// The window buttons of the page-drawn frame. The glyphs are inline SVG so
// that they show on every system, with or without the Windows icon fonts.

import { shell } from "./shell";

function windowCall(op: string): void {
  try {
    const sh = shell() as any;
    void Promise.resolve(sh?.window?.(op)).catch(() => undefined);
  } catch {
    // A shell without window operations leaves the buttons inert.
  }
}

const stroke = { fill: "none", stroke: "currentColor", "stroke-width": 1 } as const;

export function WindowButtons() {
  return (
    <div class="win-ctls">
      <button class="win-ctl" title="Minimize" aria-label="Minimize" onClick={() => windowCall("minimize")}>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 5.5h10" {...stroke} />
        </svg>
      </button>
      <button class="win-ctl" title="Maximize" aria-label="Maximize" onClick={() => windowCall("toggle_maximize")}>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <rect x="0.5" y="0.5" width="9" height="9" {...stroke} />
        </svg>
      </button>
      <button class="win-ctl close" title="Close" aria-label="Close" onClick={() => windowCall("close")}>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" {...stroke} />
        </svg>
      </button>
    </div>
  );
}
