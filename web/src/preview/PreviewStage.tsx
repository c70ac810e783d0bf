// The preview's stage: the whole picture at a true-to-screen size, as sharp
// C64 pixels, on a modern flat screen with scan lines, or on the CRT TV; and,
// in the main window, the navigator that shows and moves the main view's
// visible part.

import { useEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import type { PictureRecord } from "../app/types";
import { useStore } from "../app/useStore";
import { callBackend } from "../app/transport";
import { aspectOf } from "../canvas/viewFit";
import { CrtRenderer } from "../crt/CrtRenderer";
import { crawlFrame } from "../crt/crtMath";
import { crtSettings, crtStore, signalArgs } from "../crt/crtStore";
import { halfFloats } from "../crt/CrtView";
import { layout, type PreviewMode } from "./previewStore";
import { drawScanLines } from "./scanLines";

export const TV_DELAY_MS = 120;

export interface LiveFrame {
  canvas: CanvasImageSource & { width: number; height: number };
  version: number;
}

// The stage's picture in screen units: the border in its colour, the
// picture over it, from the live frame when it has the picture's size.
export function stageCanvas(pic: PictureRecord, frame: LiveFrame | null, border: boolean, borderColor: number): HTMLCanvasElement {
  const l = layout(pic, 1, 1, border, 1);
  const c = document.createElement("canvas");
  c.width = l.sw;
  c.height = l.sh;
  const g = c.getContext("2d")!;
  if (border) {
    const rgb = pic.palette[borderColor & 15] ?? [0, 0, 0];
    g.fillStyle = `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
    g.fillRect(0, 0, l.sw, l.sh);
  }
  g.imageSmoothingEnabled = false;
  const pw = pic.w * pic.px[0];
  const ph = pic.h * pic.px[1];
  if (frame && frame.canvas.width === pic.w && frame.canvas.height === pic.h) {
    g.drawImage(frame.canvas, l.px0, l.py0, pw, ph);
  } else {
    const img = new ImageData(pic.w, pic.h);
    const d = img.data;
    for (let i = 0; i < pic.w * pic.h; i++) {
      const rgb = pic.palette[pic.shown[i] & 15] ?? [0, 0, 0];
      d[i * 4] = rgb[0];
      d[i * 4 + 1] = rgb[1];
      d[i * 4 + 2] = rgb[2];
      d[i * 4 + 3] = 255;
    }
    const one = document.createElement("canvas");
    one.width = pic.w;
    one.height = pic.h;
    one.getContext("2d")!.putImageData(img, 0, 0);
    g.drawImage(one, l.px0, l.py0, pw, ph);
  }
  return c;
}

export const stageStats = { draws: 0, ms: 0 };

function FlatStage({ pic, frame, aspect, rows, mode, border, scan, soft, navigator }: StageProps) {
  const cv = useRef<HTMLCanvasElement>(null);
  const borderColor = useStore(crtStore, (s) => s.border);
  const dpr = window.devicePixelRatio || 1;
  const l = layout(pic, aspect, rows, border, dpr);
  useEffect(() => {
    const c = cv.current!;
    const t0 = performance.now();
    const src = stageCanvas(pic, frame, border, borderColor);
    c.width = l.sw * l.C;
    c.height = l.sh * l.R;
    const g = c.getContext("2d")!;
    if (mode === "display") {
      const data = src.getContext("2d")!.getImageData(0, 0, l.sw, l.sh).data;
      const out = g.createImageData(c.width, c.height);
      drawScanLines(data, l.sw, l.sh, l.C, l.R, scan, soft, out.data);
      g.putImageData(out, 0, 0);
    } else {
      g.imageSmoothingEnabled = false;
      g.drawImage(src, 0, 0, c.width, c.height);
    }
    stageStats.draws++;
    stageStats.ms = performance.now() - t0;
  }, [pic, frame?.version, frame?.canvas, aspect, rows, mode, border, borderColor, scan, soft, l.sw, l.sh, l.C, l.R]);
  return (
    <div class="preview-stage" style={{ width: `${l.cssW}px`, height: `${l.cssH}px` }}>
      <canvas ref={cv} class="preview-canvas" style={{ width: `${l.cssW}px`, height: `${l.cssH}px` }} />
      {navigator && <Navigator pic={pic} l={l} />}
    </div>
  );
}

// The TV: a fresh signal 120 ms after the picture, the size or a CRT
// setting changed, drawn whole; failures leave the last picture.
function TvStage({ pic, tv }: StageProps) {
  const cv = useRef<HTMLCanvasElement>(null);
  const renderer = useRef<CrtRenderer | null>(null);
  const [broken, setBroken] = useState<string | null>(null);
  const crt = useStore(crtStore, (s) => s);
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(tv?.w ?? 320);
  const h = Math.round(tv?.h ?? 240);
  useEffect(() => {
    try {
      renderer.current = new CrtRenderer(cv.current!);
    } catch (e) {
      setBroken(e instanceof Error ? e.message : String(e));
    }
    return () => {
      renderer.current?.dispose();
      renderer.current = null;
    };
  }, []);
  useEffect(() => {
    const r = renderer.current;
    if (!r) return;
    let live = true;
    const timer = setTimeout(async () => {
      try {
        const s = crtSettings();
        const reply = await callBackend("crt_signal", signalArgs(s));
        if (!live) return;
        const g = reply.json;
        r.canvas.width = Math.max(1, Math.round(w * dpr));
        r.canvas.height = Math.max(1, Math.round(h * dpr));
        r.setSignal(halfFloats(reply.bytes), g.samples, g.lines, g);
        const tube = {
          mask: s.mask,
          maskStrength: s.maskStrength,
          maskPitch: s.maskPitch,
          beam: s.beam,
          glow: s.glow,
          gamma: s.gamma,
          overscan: s.overscan,
          frame: crawlFrame(s.crawl === "animated" ? "still" : s.crawl),
        };
        r.render(tube);
        r.afterGpu(() => {
          if (live) r.render(tube);
        });
      } catch {
        // The TV keeps its last picture.
      }
    }, TV_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [pic, w, h, crt]);
  if (broken) return <p class="hint">The CRT TV needs WebGL2: {broken}</p>;
  return <canvas ref={cv} class="preview-canvas tv" style={{ width: `${w}px`, height: `${h}px` }} />;
}

// The main view's visible part over the stage; pressing or dragging moves
// the main view so that the point under the pointer is at its centre.
function Navigator({ pic, l }: { pic: PictureRecord; l: ReturnType<typeof layout> }) {
  const view = useStore(mainStore, (s) => s.view);
  const zoom = useStore(mainStore, (s) => s.zoom);
  const pan = useStore(mainStore, (s) => s.pan);
  const vp = useStore(mainStore, (s) => s.viewport);
  const aspect = aspectOf(mainStore.getState());
  if (view !== "result" && view !== "compare") return null;
  const sx = pic.px[0] * aspect * zoom;
  const sy = pic.px[1] * zoom;
  const left = vp[0] / 2 + pan[0] - (pic.w * sx) / 2;
  const top = vp[1] / 2 + pan[1] - (pic.h * sy) / 2;
  const x0 = Math.max(0, -left / sx);
  const x1 = Math.min(pic.w, (vp[0] - left) / sx);
  const y0 = Math.max(0, -top / sy);
  const y1 = Math.min(pic.h, (vp[1] - top) / sy);
  const all = x0 <= 0.01 && y0 <= 0.01 && x1 >= pic.w - 0.01 && y1 >= pic.h - 0.01;
  // Stage CSS pixels a picture pixel, and the picture's place on the stage.
  const kx = l.cssW / l.sw;
  const ky = l.cssH / l.sh;
  const move = (e: PointerEvent) => {
    const el = e.currentTarget as HTMLElement;
    const r = el.getBoundingClientRect();
    const px = Math.min(pic.w, Math.max(0, ((e.clientX - r.left) / kx - l.px0) / pic.px[0]));
    const py = Math.min(pic.h, Math.max(0, ((e.clientY - r.top) / ky - l.py0) / pic.px[1]));
    mainStore.getState().set({ fit: false, pan: [(pic.w * sx) / 2 - px * sx, (pic.h * sy) / 2 - py * sy] });
  };
  if (all) return <div class="preview-nav" />;
  return (
    <div
      class="preview-nav active"
      title="The main view: drag here to move it"
      onPointerDown={(e) => {
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        move(e);
      }}
      onPointerMove={(e) => {
        if ((e.currentTarget as HTMLElement).hasPointerCapture(e.pointerId)) move(e);
      }}
    >
      <div
        class="preview-nav-rect"
        style={{
          left: `${(l.px0 + x0 * pic.px[0]) * kx}px`,
          top: `${(l.py0 + y0 * pic.px[1]) * ky}px`,
          width: `${Math.max(2, (x1 - x0) * pic.px[0] * kx)}px`,
          height: `${Math.max(2, (y1 - y0) * pic.px[1] * ky)}px`,
        }}
      />
    </div>
  );
}

export interface StageProps {
  pic: PictureRecord;
  frame: LiveFrame | null;
  aspect: number;
  rows: number;
  mode: PreviewMode;
  border: boolean;
  scan: number;
  soft: number;
  tv?: { w: number; h: number };
  navigator?: boolean;
}

export function PreviewStage(p: StageProps) {
  if (p.mode === "crt") return <TvStage {...p} />;
  return <FlatStage {...p} />;
}
