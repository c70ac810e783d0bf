// The floating preview panel over the main window's canvas area. It is also
// what keeps the popped-out window fed: it takes the canvas's frames and,
// while the preview is popped out, announces them; and it runs the undo and
// redo keys the preview window sends.

import { useEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { announceFrame } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { useStore } from "../app/useStore";
import { command, isEnabled } from "../commands/registry";
import { BackendFields } from "../app/BackendFields";
import { listenForPreviewKeys, popOut } from "./popOut";
import { PreviewControls } from "./PreviewControls";
import { PreviewStage, type LiveFrame } from "./PreviewStage";
import { fitsRoom, layout, shapeAspect, shownRows, snapRows, tubeAt, tubeFit, usePreview, type PreviewMode, type Room } from "./previewStore";

export const PANEL_SHARE = 0.4;

export interface PanelSizing {
  rows: number;
  fits: (rows: number) => boolean;
  tv: { w: number; h: number };
  crowded: boolean;
}

// How big the panel's stage is for a canvas area of area w x h.
export function panelSizing(
  pic: Pick<PictureRecord, "w" | "h" | "px">,
  aspect: number,
  border: boolean,
  mode: PreviewMode,
  scale: number,
  area: Room,
  dpr: number,
): PanelSizing {
  const room = { w: area.w - 24 - 18, h: area.h - 24 - 80 };
  const areaSize = area.w * area.h;
  const share = (w: number, h: number) => (areaSize > 0 ? ((Math.max(w, 520) + 18) * (h + 80)) / areaSize : 0);
  const lay = (r: number) => layout(pic, aspect, r, border || mode === "crt", dpr);
  const fits = (r: number) => fitsRoom(lay(r), room);
  const shareAt = (r: number) => {
    const l = lay(r);
    return share(l.cssW, l.cssH);
  };
  let auto = 1;
  while (auto < 16 && fits(auto + 1) && shareAt(auto + 1) <= PANEL_SHARE) auto++;
  if (mode === "display" && auto < 2 && fits(2) && shareAt(2) <= 0.5) auto = 2;
  let largest = 1;
  for (let r = 16; r >= 2; r--) {
    if (fits(r)) {
      largest = r;
      break;
    }
  }
  const chosen = snapRows(scale, dpr);
  const rows = shownRows(chosen, fits, auto, largest);
  const tv = chosen
    ? tubeAt(pic, rows, dpr)
    : tubeFit(room, tubeAt(pic, 1, dpr).h, (h) => share((h * 4) / 3, h) <= PANEL_SHARE);
  return { rows, fits, tv, crowded: shareAt(1) > PANEL_SHARE };
}

function freshEmpty(): boolean {
  const s = mainStore.getState();
  const d = s.doc;
  return !!d && !d.source && d.edits === 0 && d.history.length === 0 && !s.welcomed;
}

export function PreviewPanel() {
  const p = useStore(usePreview, (s) => s);
  const pic = useStore(mainStore, (s) => s.pic);
  const vp = useStore(mainStore, (s) => s.viewport);
  const aspectName = useStore(mainStore, (s) => s.doc?.settings?.frame?.aspect);
  const fresh = useStore(mainStore, freshEmpty);
  const [frame, setFrame] = useState<LiveFrame | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: number; sx: number; sy: number; x: number; y: number } | null>(null);

  // The canvas's frames: the newest per animation frame becomes the stage's
  // live frame, and goes to the popped-out window.
  useEffect(() => {
    let pending: LiveFrame | null | undefined;
    let raf = 0;
    const on = (e: Event) => {
      const d = (e as CustomEvent).detail as { canvas: HTMLCanvasElement; version: number } | null | undefined;
      pending = d ? { canvas: d.canvas, version: d.version } : null;
      if (d && usePreview.getState().poppedOut) announceFrame(d.canvas);
      if (!raf)
        raf = requestAnimationFrame(() => {
          raf = 0;
          if (pending !== undefined) setFrame(pending);
          pending = undefined;
        });
    };
    window.addEventListener("zentaril-frame", on);
    const stopKeys = listenForPreviewKeys((action) => {
      const c = command(action);
      if (isEnabled(c)) void c.run();
    });
    return () => {
      window.removeEventListener("zentaril-frame", on);
      cancelAnimationFrame(raf);
      stopKeys();
    };
  }, []);
  useEffect(() => setFrame(null), [pic]);

  // Kept inside the area when it opens or the area changes size.
  const width = box.current?.offsetWidth || 300;
  const clamp = (x: number, y: number): [number, number] => [
    Math.max(0, Math.min(x, vp[0] - width)),
    Math.max(0, Math.min(y, vp[1] - 40)),
  ];
  useEffect(() => {
    if (!p.open || vp[0] === 0) return;
    const [x, y] = clamp(p.x, p.y);
    if (x !== p.x || y !== p.y) p.set({ x, y });
  }, [p.open, vp[0], vp[1]]);

  if (!p.open || !pic || fresh) return null;
  const dpr = window.devicePixelRatio || 1;
  const aspect = shapeAspect(p.shape, aspectName);
  const sizing = panelSizing(pic, aspect, p.border, p.mode, p.scale, { w: vp[0], h: vp[1] }, dpr);
  const [x, y] = clamp(p.x, p.y);

  const down = (e: PointerEvent) => {
    if ((e.target as HTMLElement).closest("button")) return;
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    drag.current = { id: e.pointerId, sx: e.clientX, sy: e.clientY, x, y };
  };
  const move = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const [nx, ny] = clamp(d.x - (e.clientX - d.sx), d.y + (e.clientY - d.sy));
    if (box.current) {
      box.current.style.right = `${nx}px`;
      box.current.style.top = `${ny}px`;
    }
  };
  const up = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    const [nx, ny] = clamp(d.x - (e.clientX - d.sx), d.y + (e.clientY - d.sy));
    usePreview.getState().set({ x: nx, y: ny });
  };

  return (
    <div class="preview-panel" ref={box} style={{ right: `${x}px`, top: `${y}px` }}>
      <div class="preview-title" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
        <span>Preview</span>
        <span class="grow" />
        {/* The window of its own is a page of its own, which draws through the back end. */}
        <BackendFields inline>
          <button type="button" title="Open in its own window, e.g. on another screen (Shift+F3)" onClick={() => void popOut()}>
            ⧉
          </button>
        </BackendFields>
        <button type="button" title="Close (F3)" onClick={() => usePreview.getState().set({ open: false })}>
          ×
        </button>
      </div>
      <PreviewControls field="scale" rows={sizing.rows} fits={sizing.fits} inWindow={false} />
      {sizing.crowded && (
        <p class="hint preview-note">
          At this window size the preview hides much of the picture.{" "}
          <BackendFields inline>
            <button type="button" class="linkish" onClick={() => void popOut()}>
              Open it in its own window
            </button>
          </BackendFields>
        </p>
      )}
      <div class="preview-body">
        <PreviewStage
          pic={pic}
          frame={frame}
          aspect={aspect}
          rows={sizing.rows}
          mode={p.mode}
          border={p.border}
          scan={p.scan}
          soft={p.soft}
          tv={sizing.tv}
          navigator
        />
      </div>
    </div>
  );
}
