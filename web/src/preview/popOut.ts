// The preview in a window of its own: opening it at a size that suits the
// picture, closing it, and the messages between it and the main window. In
// the desktop shell the messages are the shell's events; in an ordinary
// browser they go over BroadcastChannel.

import { mainStore } from "../app/mainStore";
import { topmostDialog } from "../app/Modal";
import { shell } from "../app/shell";
import { fitScale, layout, shapeAspect, tubeFit, usePreview, type PictureSize, type Room } from "./previewStore";

export const PREVIEW_LABEL = "preview";
export const PREVIEW_TITLE = "Zentaril preview";
export const POPUP_NAME = "zentaril-preview";

export function isPreviewWindow(search = typeof location !== "undefined" ? location.search : ""): boolean {
  return new URLSearchParams(search).has("preview");
}

export interface WorkArea {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PopOutGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where the window goes and how big it is, for the content the preview
// shows now.
export function popOutGeometry(
  work: WorkArea,
  mode: string,
  pic: PictureSize | null,
  aspect: number,
  border: boolean,
  dpr: number,
): PopOutGeometry {
  const room: Room = { w: work.w * 0.8 - 24, h: work.h * 0.8 - 72 };
  let cw = 768;
  let ch = 544;
  if (mode === "crt") {
    const t = tubeFit(room);
    cw = t.w;
    ch = t.h;
  } else if (pic) {
    const l = layout(pic, aspect, fitScale(pic, aspect, border, room, dpr), border, dpr);
    cw = l.cssW;
    ch = l.cssH;
  }
  const width = Math.round(Math.min(work.w * 0.9, Math.max(560, cw + 24)));
  const height = Math.round(Math.min(work.h * 0.9, ch + 72));
  return { width, height, x: Math.round(work.x + (work.w - width) / 2), y: Math.round(work.y + (work.h - height) / 2) };
}

async function workArea(): Promise<WorkArea> {
  const sh = shell();
  if (sh?.window) {
    try {
      const m = (await sh.window("current_monitor")) as any;
      const wa = m?.work_area;
      const scale = Number(m?.scale) || 1;
      if (wa && Number(wa.width) > 0 && Number(wa.height) > 0) {
        return { x: wa.x / scale, y: wa.y / scale, w: wa.width / scale, h: wa.height / scale };
      }
    } catch {
      // The screen's own figures below.
    }
  }
  const s = screen as Screen & { availLeft?: number; availTop?: number };
  return { x: s.availLeft ?? 0, y: s.availTop ?? 0, w: s.availWidth, h: s.availHeight };
}

let popup: Window | null = null;

function previewAddress(): string {
  const q = new URLSearchParams(location.search);
  let url = location.pathname + "?preview=1";
  const api = q.get("api");
  if (api !== null) url += "&api=" + encodeURIComponent(api);
  // The command-line back end refuses calls without its start-up token, so
  // the window carries it on like the port.
  const token = q.get("token");
  if (token !== null) url += "&token=" + encodeURIComponent(token);
  if (q.has("debug")) url += "&debug";
  return url;
}

export async function popOut(): Promise<void> {
  const st = mainStore.getState();
  const p = usePreview.getState();
  const pic = st.pic;
  const crt = p.mode === "crt";
  const geo = popOutGeometry(
    await workArea(),
    p.mode,
    pic,
    shapeAspect(p.shape, st.doc?.settings?.frame?.aspect),
    crt || p.border,
    window.devicePixelRatio || 1,
  );
  p.set({ open: false, poppedOut: true, winScale: 0 });
  const sh = shell();
  if (sh) {
    try {
      if (await sh.window?.("exists", null, PREVIEW_LABEL)) {
        await sh.window?.("set_focus", null, PREVIEW_LABEL);
        return;
      }
      await sh.create_window?.({ label: PREVIEW_LABEL, url: "index.html?preview=1", title: PREVIEW_TITLE, ...geo });
    } catch {
      // No window: F3 finds none and clears the mark.
    }
    return;
  }
  try {
    popup = window.open(previewAddress(), POPUP_NAME, `width=${geo.width},height=${geo.height},left=${geo.x},top=${geo.y}`);
  } catch {
    popup = null;
  }
}

export function closePopOut(): void {
  const sh = shell();
  if (sh) {
    void Promise.resolve(sh.window?.("close", null, PREVIEW_LABEL)).catch(() => undefined);
    return;
  }
  try {
    popup?.close();
  } catch {
    // Already gone.
  }
  popup = null;
}

async function previewWindowThere(): Promise<boolean> {
  const sh = shell();
  if (sh) {
    try {
      return !!(await sh.window?.("exists", null, PREVIEW_LABEL));
    } catch {
      return false;
    }
  }
  return !!popup && !popup.closed;
}

// F3: the open preview window takes the focus; a window that is gone while
// the store still says popped out clears the mark, and the panel shows.
export async function togglePreview(): Promise<void> {
  const p = usePreview.getState();
  if (p.poppedOut) {
    if (await previewWindowThere()) {
      const sh = shell();
      if (sh) await Promise.resolve(sh.window?.("set_focus", null, PREVIEW_LABEL)).catch(() => undefined);
      else popup?.focus();
      return;
    }
    p.set({ poppedOut: false });
  }
  usePreview.getState().set({ open: !usePreview.getState().open });
}

export type HistoryKey = "undo" | "redo";

export function popOutKey(e: Pick<KeyboardEvent, "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): HistoryKey | null {
  if (e.altKey || !(e.ctrlKey || e.metaKey)) return null;
  if (e.code === "KeyZ") return e.shiftKey ? "redo" : "undo";
  if (e.code === "KeyY" && !e.shiftKey) return "redo";
  return null;
}

// ------------------------------------------------------------ messages

function channel(name: string): BroadcastChannel | null {
  try {
    return new BroadcastChannel(name);
  } catch {
    return null;
  }
}

// From the preview window to the main window.
export function sendPreviewKey(action: HistoryKey): void {
  const sh = shell();
  if (sh) {
    void Promise.resolve(sh.emit("zentaril-preview-key", action, "main")).catch(() => undefined);
    return;
  }
  const ch = channel("zentaril-keys");
  ch?.postMessage(action);
  ch?.close();
}

async function listenShell(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const sh = shell();
  if (!sh?.listen) return () => undefined;
  try {
    return await sh.listen(event, handler);
  } catch {
    return () => undefined;
  }
}

// The main window: each key message runs undo or redo, when it can run and
// no dialog is open.
export function listenForPreviewKeys(run: (action: HistoryKey) => void): () => void {
  const take = (a: unknown) => {
    if ((a === "undo" || a === "redo") && !topmostDialog()) run(a);
  };
  if (shell()) {
    let stop: (() => void) | null = null;
    let gone = false;
    void listenShell("zentaril-preview-key", take).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
    };
  }
  const ch = channel("zentaril-keys");
  if (!ch) return () => undefined;
  ch.onmessage = (e) => take(e.data);
  return () => ch.close();
}

// The preview window: the main window's changed and frame messages.
export function listenToMain(onChanged: () => void, onFrame: (url: string) => void): () => void {
  if (shell()) {
    const stops: (() => void)[] = [];
    let gone = false;
    const keep = (s: () => void) => (gone ? s() : stops.push(s));
    void listenShell("zentaril-changed", () => onChanged()).then(keep);
    void listenShell("zentaril-frame", (p) => typeof p === "string" && onFrame(p)).then(keep);
    return () => {
      gone = true;
      stops.forEach((s) => s());
    };
  }
  const ch = channel("zentaril");
  if (!ch) return () => undefined;
  ch.onmessage = (e) => {
    const d = e.data;
    if (d === "changed") onChanged();
    else if (d && typeof d === "object" && typeof d.frame === "string") onFrame(d.frame);
  };
  return () => ch.close();
}
