// The page's own window frame: whether the page draws it, whether the
// window has the focus, and the three window buttons, which never take the
// focus.

import { useEffect, useState } from "preact/hooks";
import { isAppMode, shell, windowOp } from "../app/shell";
import { command } from "../commands/registry";

const query = typeof location !== "undefined" ? new URLSearchParams(location.search) : new URLSearchParams();

// App mode: the main window reports that it is not decorated. Browser
// mode: the `winctl` query parameter asks for the buttons.
let ownFrameKnown: boolean | null = isAppMode() ? null : query.has("winctl");
const ownFrameWaiters = new Set<(v: boolean) => void>();

function learnOwnFrame(): void {
  if (ownFrameKnown !== null) return;
  const decorated = shell()?.decorated;
  const settle = (v: boolean) => {
    ownFrameKnown = v;
    document.body.classList.toggle("own-frame", v);
    for (const w of ownFrameWaiters) w(v);
  };
  if (typeof decorated === "boolean") settle(!decorated);
  else
    void windowOp("is_decorated").then((d) => settle(d === false));
}

export function useOwnFrame(): boolean {
  const [own, setOwn] = useState(ownFrameKnown ?? false);
  useEffect(() => {
    if (ownFrameKnown !== null) {
      document.body.classList.toggle("own-frame", ownFrameKnown);
      setOwn(ownFrameKnown);
      return;
    }
    ownFrameWaiters.add(setOwn);
    learnOwnFrame();
    return () => {
      ownFrameWaiters.delete(setOwn);
    };
  }, []);
  return own;
}

export function useWindowFocus(): boolean {
  const [focused, setFocused] = useState(typeof document === "undefined" || document.hasFocus());
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener("focus", on);
    window.addEventListener("blur", off);
    return () => {
      window.removeEventListener("focus", on);
      window.removeEventListener("blur", off);
    };
  }, []);
  return focused;
}

const stroke = { fill: "none", stroke: "currentColor", "stroke-width": 1 } as const;

// The glyphs are drawn as inline SVG in the shapes of the system's window
// icons, so that they show on every system, with or without the Windows
// icon fonts.
const GLYPHS = {
  minimize: <path d="M0 5.5h10" {...stroke} />,
  maximize: <rect x="0.5" y="0.5" width="9" height="9" {...stroke} />,
  restore: (
    <>
      <rect x="0.5" y="2.5" width="7" height="7" {...stroke} />
      <path d="M2.5 2.5v-2h7v7h-2" {...stroke} />
    </>
  ),
  close: <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" {...stroke} />,
};

function Glyph({ g }: { g: keyof typeof GLYPHS }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      {GLYPHS[g]}
    </svg>
  );
}

export function WindowControls({ onPress }: { onPress: () => void }) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () => void windowOp("is_maximized").then((v) => setMaximized(v === true));
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, []);
  const press = (e: MouseEvent) => {
    e.preventDefault();
    onPress();
  };
  return (
    <div class="win-ctls">
      <button type="button" class="win-ctl" tabIndex={-1} title="Minimize" aria-label="Minimize" onMouseDown={press} onClick={() => void windowOp("minimize")}>
        <Glyph g="minimize" />
      </button>
      <button
        type="button"
        class="win-ctl"
        tabIndex={-1}
        title={maximized ? "Restore Down" : "Maximize"}
        aria-label={maximized ? "Restore Down" : "Maximize"}
        onMouseDown={press}
        onClick={() => void windowOp("toggle_maximize")}
      >
        <Glyph g={maximized ? "restore" : "maximize"} />
      </button>
      <button
        type="button"
        class="win-ctl close"
        tabIndex={-1}
        title="Close"
        aria-label="Close"
        onMouseDown={press}
        onClick={() => void command("exit").run()}
      >
        <Glyph g="close" />
      </button>
    </div>
  );
}
