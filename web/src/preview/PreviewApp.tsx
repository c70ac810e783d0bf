// The page of the popped-out preview window: the preview's controls and
// stage filling the window. It asks the back end for the picture itself, on
// start, on every changed message of the main window and when it gains the
// focus, shows the main window's live frames meanwhile, and sends its undo
// and redo keys back to the main window.

import { useEffect, useRef, useState } from "preact/hooks";
import { shell } from "../app/shell";
import { callBackend } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { useStore } from "../app/useStore";
import { browserKey, focusKind, keyName } from "../commands/keys";
import { listenToMain, popOutKey, sendPreviewKey } from "./popOut";
import { PreviewControls } from "./PreviewControls";
import { PreviewStage, type LiveFrame } from "./PreviewStage";
import { fitsRoom, layout, shapeAspect, shownRows, snapRows, tubeFit, usePreview, type Room } from "./previewStore";

interface Loaded {
  pic: PictureRecord;
  aspect: string;
}

// The render reply as a picture record: its JSON and the three planes.
export function pictureOf(json: any, bytes: Uint8Array): PictureRecord {
  const n = json.w * json.h;
  return {
    ...json,
    shown: bytes.slice(0, n),
    base: bytes.slice(n, 2 * n),
    layer: bytes.slice(2 * n, 3 * n),
  } as PictureRecord;
}

export const previewAppStats = { loads: 0, frames: 0 };

function typing(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || el.isContentEditable) return true;
  if (tag !== "input") return false;
  const type = ((el as HTMLInputElement).type || "text").toLowerCase();
  return type !== "checkbox" && type !== "range";
}

export function PreviewApp() {
  const p = useStore(usePreview, (s) => s);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [frame, setFrame] = useState<LiveFrame | null>(null);
  const [room, setRoom] = useState<Room>({ w: 800, h: 600 });
  const [onTop, setOnTop] = useState(false);
  const version = useRef(0);

  useEffect(() => {
    let live = true;
    const load = async (keepFrame: boolean) => {
      try {
        const [r, s] = await Promise.all([callBackend("render", { sketch: false }), callBackend("state")]);
        if (!live) return;
        previewAppStats.loads++;
        setLoaded({ pic: pictureOf(r.json, r.bytes), aspect: s.json?.settings?.frame?.aspect ?? "square" });
        if (!keepFrame) setFrame(null);
      } catch {
        // The window keeps its last picture.
      }
    };
    void load(false);
    const stopMain = listenToMain(
      () => void load(false),
      (url) => {
        const img = new Image();
        img.onload = () => {
          if (!live) return;
          previewAppStats.frames++;
          setFrame({ canvas: img, version: ++version.current });
        };
        img.src = url;
      },
    );
    const onFocus = () => void load(true);
    window.addEventListener("focus", onFocus);
    const onHide = () => usePreview.getState().set({ poppedOut: false });
    window.addEventListener("pagehide", onHide);
    const measure = () => setRoom({ w: document.body.clientWidth - 16, h: document.body.clientHeight - 16 });
    measure();
    window.addEventListener("resize", measure);
    const onKey = (e: KeyboardEvent) => {
      if (shell() && browserKey(keyName(e), focusKind(e.target as Element | null) === "text")) e.preventDefault();
      const plain = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
      if (plain && (e.key === "Escape" || e.key === "F3")) {
        e.preventDefault();
        // The shell closes its own window; a browser's pop-up closes itself.
        if (shell()) void Promise.resolve(shell()?.window?.("close")).catch(() => undefined);
        else window.close();
        return;
      }
      if (typing(e.target)) return;
      const action = popOutKey(e);
      if (action) {
        e.preventDefault();
        sendPreviewKey(action);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      live = false;
      stopMain();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("pagehide", onHide);
      window.removeEventListener("resize", measure);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const dpr = window.devicePixelRatio || 1;
  const pic = loaded?.pic ?? null;
  const aspect = shapeAspect(p.shape, loaded?.aspect);
  const border = p.border || p.mode === "crt";
  const fits = (r: number) => !!pic && fitsRoom(layout(pic, aspect, r, border, dpr), room);
  let largest = 1;
  for (let r = 16; r >= 2; r--) {
    if (fits(r)) {
      largest = r;
      break;
    }
  }
  const chosen = snapRows(p.winScale, dpr);
  const rows = shownRows(chosen, fits, largest, largest);
  const tv = chosen && pic ? { w: (layout(pic, 1, rows, true, dpr).cssH * 4) / 3, h: layout(pic, 1, rows, true, dpr).cssH } : tubeFit(room);

  return (
    <div class="preview-app">
      <div class="preview-app-bar">
        <PreviewControls field="winScale" rows={rows} fits={fits} inWindow />
        {shell() && (
          <label class="check" title="Keep this window above the others">
            <input
              type="checkbox"
              checked={onTop}
              onChange={(e) => {
                const on = (e.currentTarget as HTMLInputElement).checked;
                setOnTop(on);
                void Promise.resolve(shell()?.window?.("set_always_on_top", on)).catch(() => undefined);
              }}
            />
            On top
          </label>
        )}
      </div>
      <div class="preview-app-body">
        {pic ? (
          <PreviewStage pic={pic} frame={frame} aspect={aspect} rows={rows} mode={p.mode} border={p.border} scan={p.scan} soft={p.soft} tv={tv} />
        ) : (
          <p class="hint">Waiting for the picture…</p>
        )}
      </div>
    </div>
  );
}
