// Drawing the canvas: the picture of the last render drawn crisp, the source
// and compare views, and the overlays (grid, cells, clashes, the tool's
// marks, flashed pixels, the FLI band). One frame at most per animation
// frame; nothing here reads the pointer.

import { mainStore, type MainState } from "../app/mainStore";
import { callBackend } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { sketchImage, sketchStore } from "../paint/sketchStore";
import { cellLimits } from "../paint/cellRules";
import { viewsStore } from "../app/viewsStore";
import { brightnessPalette, drawCheckMarks } from "../checks/marks";
import { canvasBus } from "./canvasBus";
import { PictureRaster, ScaledCopy, canvasStats } from "./raster";
import { currentTool } from "./tools";
import { drawSelectionOutline, pieceOverlay } from "../select/selection";
import { bitmapAlone, drawSpriteGuides } from "../sprites/spritesView";
import { drawCharsetOverlay } from "../chars/charModel";
import type { CanvasGeometry, DeviceGeometry } from "./zoom";
import type { ViewFit } from "./viewFit";
import { drawFrameOverlay, drawSourceView, framing, currentPlacement } from "../frame/framing";
import { drawBandStrip, frameRecordOf, placementToScreen, screenBox } from "../frame/frameGeometry";
import { drawFormatGuides, drawRulers, guideHooks, rulersForCard, type GuideView } from "../overlays/formatGuides";
import { drawEditMarks } from "../overlays/editMarks";
import { TraceLayer, UneditedMask } from "../overlays/trace";
import { SmoothPictureRenderer } from "../render/smoothRenderer";
import { laceOf } from "../interlace/lace";

// The guides include the sprite boxes and the chosen and hovered glyph.
guideHooks.spriteBoxes = (g, view, pic) => drawSpriteGuides(g, view.geo, pic);
guideHooks.charsetOverlay = (g, view, pic) => drawCharsetOverlay(g, view.geo, pic);

// The cell size of the clash outlines: the picture's own cell limits, which
// are the cells the back end lists (a multicolor FLI cell is 4 x 1, where
// the catalogue names no size for it), else a sprite of the sheet, else a
// character.
export function clashCellSize(pic: PictureRecord | null | undefined, format: string | undefined): [number, number] {
  const limits = cellLimits(pic);
  if (limits) return [limits.cw, limits.ch];
  if (format === "sprites") return [12, 21];
  return [8, 8];
}

interface CompareImage {
  bitmap: ImageBitmap | HTMLCanvasElement;
  pic: PictureRecord;
}

export class CanvasDrawing {
  private readonly raster = new PictureRaster();
  private readonly lumaRaster = new PictureRaster();
  // The mixed interlace picture the previews show while the canvas
  // alternates the two frames.
  private readonly stillRaster = new PictureRaster();
  private readonly lumaScaled = new ScaledCopy();
  private placed = "";
  private readonly scaled = new ScaledCopy();
  private frameQueued = 0;
  private compare: CompareImage | null = null;
  private compareFor: PictureRecord | null = null;
  private lastView = mainStore.getState().view;
  private drawnView = mainStore.getState().view;
  private smooth: SmoothPictureRenderer | null | undefined = undefined;
  private readonly trace = new TraceLayer();
  private readonly unedited = new UneditedMask();
  // The interlace frame shown next while the two alternate.
  private laceFrame: 0 | 1 = 0;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly fit: ViewFit,
  ) {}

  readonly redraw = (): void => {
    if (!this.frameQueued) this.frameQueued = requestAnimationFrame(this.draw);
  };

  stop(): void {
    if (this.frameQueued) cancelAnimationFrame(this.frameQueued);
    this.frameQueued = 0;
  }

  // The compare view shows the framed source; it is asked again for every new
  // picture and whenever the view is entered.
  watchCompare(s: MainState): void {
    if (s.view === "compare" && s.pic && (s.pic !== this.compareFor || this.lastView !== "compare")) {
      this.fetchCompare(s.pic);
    }
    this.lastView = s.view;
  }

  private fetchCompare(pic: PictureRecord): void {
    this.compareFor = pic;
    // Straight to the back end: the framed source belongs to the picture
    // just shown, whatever edits are queued behind it.
    callBackend("framed_preview").then(
      async (r) => {
        const w = r.json.w as number;
        const h = r.json.h as number;
        const data = new Uint8ClampedArray(w * h * 4);
        data.set(r.bytes.subarray(0, w * h * 4));
        const img = new ImageData(data, w, h);
        let bitmap: ImageBitmap | HTMLCanvasElement;
        if (typeof createImageBitmap === "function") bitmap = await createImageBitmap(img);
        else {
          const c = document.createElement("canvas");
          c.width = w;
          c.height = h;
          c.getContext("2d")!.putImageData(img, 0, 0);
          bitmap = c;
        }
        this.compare = { bitmap, pic };
        this.redraw();
      },
      () => undefined,
    );
  }

  private readonly draw = (): void => {
    this.frameQueued = 0;
    const canvas = this.canvas;
    const t0 = performance.now();
    this.fit.sizeBacking();
    const g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    const s = mainStore.getState();
    const pic = s.pic;
    if (!pic || s.view === "crt" || canvas.width === 0 || canvas.height === 0) return;
    const [cssW, cssH, sx, sy] = this.fit.scales();
    const { device: d, css } = this.fit.geo(s, pic);
    if (s.view !== this.drawnView) {
      this.drawnView = s.view;
      framing.extent = null;
    }

    if (s.view === "source") {
      g.setTransform(sx, 0, 0, sy, 0, 0);
      drawSourceView(g, s, cssW, cssH);
      canvasStats.frames += 1;
      canvasStats.lastFrameMs = performance.now() - t0;
      return;
    }

    // An interlace picture shows as its view says; alternating, each
    // display frame shows the other frame and asks for the next.
    const laceView = laceOf(pic) ? viewsStore.getState().lace : null;
    const lace = laceView ? { view: laceView, frame: this.laceFrame } : undefined;
    if (laceView === "alternate") {
      canvasStats.laceFrames[this.laceFrame] += 1;
      this.laceFrame = this.laceFrame === 0 ? 1 : 0;
      this.redraw();
    }
    const raster = this.raster;
    const layers = {
      pic,
      showBase: s.showBase,
      preview: canvasBus.preview && !canvasBus.sketch ? canvasBus.preview : null,
      pieceMap: pieceOverlay(pic),
      spriteless: bitmapAlone(pic),
      version: canvasBus.version,
    };
    const rebuilt = raster.update({ ...layers, lace });
    // The previews follow the canvas, but not its frames in turn: at their
    // own rates they would flicker unevenly, so they show the mix then.
    const still = laceView === "alternate" ? this.stillRaster : raster;
    if (still !== raster ? still.update({ ...layers, lace: { view: "mixed", frame: 0 } }) : rebuilt) {
      window.dispatchEvent(
        new CustomEvent("zentaril-frame", {
          detail: s.showBase ? null : { canvas: still.canvas, version: still.counter },
        }),
      );
    }
    canvasBus.center = [Math.floor((cssW / 2 - css.ox) / css.sw), Math.floor((cssH / 2 - css.oy) / css.sh)];
    const band0 = pic.frame?.band ?? 0;
    const placed = `${css.ox},${css.oy},${css.sw},${css.sh},${cssW},${cssH},${s.cells},${band0}`;
    if (placed !== this.placed) {
      this.placed = placed;
      const rulers = rulersForCard(g, css, band0, cssW, cssH, s.cells);
      window.dispatchEvent(new CustomEvent("zentaril-geometry", { detail: { css, area: [cssW, cssH], rulers } }));
    }

    g.fillStyle = "#000";
    g.fillRect(d.ox, d.oy, pic.w * d.dx, pic.h * d.dy);
    // The brightness view maps the same pixels through its greys.
    const luma = viewsStore.getState().luma;
    let shown = raster;
    if (luma !== "off") {
      this.lumaRaster.update({
        pic,
        showBase: s.showBase,
        preview: canvasBus.preview && !canvasBus.sketch ? canvasBus.preview : null,
        pieceMap: pieceOverlay(pic),
        spriteless: null,
        version: canvasBus.version,
        palette: brightnessPalette(pic.palette, luma),
        lace,
      });
      shown = this.lumaRaster;
    }
    // The smooth renderer is made once, at the first frame that draws the
    // picture; where it can't be made the scaled copy serves.
    if (this.smooth === undefined) this.smooth = SmoothPictureRenderer.create();
    const whole = Number.isInteger(d.dx) && Number.isInteger(d.dy) && d.dx >= 1 && d.dy >= 1;
    if (whole) {
      g.imageSmoothingEnabled = false;
      g.drawImage(shown.canvas!, d.ox, d.oy, pic.w * d.dx, pic.h * d.dy);
    } else {
      if (this.smooth?.ok) {
        // Each raster has its own rebuild counter: the version tells them apart.
        const version = shown.counter * 2 + (shown === raster ? 0 : 1);
        const out = this.smooth.render(shown.canvas!, version, canvas.width, canvas.height, d.ox, d.oy, d.dx, d.dy);
        const [bx0, by0, bx1, by1] = this.smooth.box;
        g.imageSmoothingEnabled = false;
        // Only the part the picture covers holds anything to copy.
        if (bx1 > bx0 && by1 > by0) g.drawImage(out, bx0, by0, bx1 - bx0, by1 - by0, bx0, by0, bx1 - bx0, by1 - by0);
      } else (shown === raster ? this.scaled : this.lumaScaled).draw(g, shown.canvas!, shown.counter, pic.w, pic.h, d, canvas.width, canvas.height);
    }
    if (s.view === "result" && !s.showBase) this.drawSketch(g, pic, d);

    g.setTransform(sx, 0, 0, sy, 0, 0);
    const views = viewsStore.getState();
    if (s.view === "result" && views.trace && s.sourceImage) this.drawTrace(g, s, pic, css, sx, sy, views.traceMode === "under", views.luma !== "off", views.traceOpacity);
    if (s.view === "compare") this.drawCompare(g, s, css);

    // Overlays, in CSS pixels.
    const tool = currentTool();
    const guideView: GuideView = { geo: css, cssW, cssH, sx, sy, format: s.doc?.settings?.format, settings: s.doc?.settings, tool: tool.id };
    if (s.grid && css.sw >= 5 && css.sh >= 5) drawGrid(g, css, pic);
    if (s.cells) drawFormatGuides(g, guideView, pic);
    if (pic.clash.length > 0) drawClashes(g, s, css, pic);
    drawCheckMarks(g, css, pic);
    if (s.markEdits) drawEditMarks(g, css, pic.layer, pic.w, pic.h);
    if (s.view === "result") drawSelectionOutline(g, css, pic);
    if (s.view === "result" && tool?.overlay) tool.overlay(g, css, pic);
    const flash = canvasBus.flash;
    if (flash && performance.now() < flash.until) drawFlash(g, css, pic, flash.idx);
    g.strokeStyle = "rgba(255,255,255,.18)";
    g.lineWidth = 1;
    g.strokeRect(css.ox - 0.5, css.oy - 0.5, css.W + 1, css.H + 1);
    const band = pic.frame?.band ?? 0;
    if (tool.id === "frame") drawFrameOverlay(g, s, css, cssW, cssH);
    else if (band > 0) drawBandStrip(g, css.ox - band * css.sw, css.oy, band * css.sw, css.H);
    if (s.cells) drawRulers(g, guideView, pic, band, "pinned");
    canvasStats.frames += 1;
    canvasStats.device = { ...d, backingW: canvas.width, backingH: canvas.height };
    canvasStats.lastFrameMs = performance.now() - t0;
  };

  // The sketch layer, with a sketch stroke's live preview, at the sketch's
  // opacity.
  private drawSketch(g: CanvasRenderingContext2D, pic: PictureRecord, d: DeviceGeometry): void {
    const img = sketchImage(pic, canvasBus.preview, canvasBus.sketch, canvasBus.version);
    if (!img) return;
    g.save();
    g.globalAlpha = sketchStore.getState().opacity;
    g.imageSmoothingEnabled = false;
    g.drawImage(img, d.ox, d.oy, pic.w * d.dx, pic.h * d.dy);
    g.restore();
  }

  // The trace: the source where the framing puts it, over the picture (or
  // over the conversion only), from a layer kept while nothing it shows
  // changes.
  private drawTrace(
    g: CanvasRenderingContext2D,
    s: MainState,
    pic: PictureRecord,
    css: CanvasGeometry,
    sx: number,
    sy: number,
    under: boolean,
    grey: boolean,
    opacity: number,
  ): void {
    const frame = frameRecordOf(pic);
    const placed = placementToScreen(currentPlacement(s, frame), screenBox(css, frame.band));
    const mask = under
      ? this.unedited.update(pic, canvasBus.version, canvasBus.preview && !canvasBus.sketch ? canvasBus.preview : null, pieceOverlay(pic))
      : null;
    this.trace.update({
      source: s.sourceImage as CanvasImageSource,
      placed,
      geo: css,
      sx,
      sy,
      deviceW: this.canvas.width,
      deviceH: this.canvas.height,
      grey,
      mask,
      maskVersion: under ? this.unedited.version : -1,
    });
    this.trace.draw(g, opacity);
  }

  private drawCompare(g: CanvasRenderingContext2D, s: MainState, css: CanvasGeometry): void {
    const compare = this.compare;
    if (!compare) return;
    const split = css.ox + css.W * s.comparePos;
    g.save();
    g.beginPath();
    g.rect(css.ox, css.oy, split - css.ox, css.H);
    g.clip();
    g.imageSmoothingEnabled = true;
    g.drawImage(compare.bitmap as CanvasImageSource, css.ox, css.oy, css.W, css.H);
    g.restore();
    g.fillStyle = "#fff";
    g.fillRect(split - 1, css.oy - 8, 2, css.H + 16);
    g.font = "12px system-ui";
    g.fillStyle = "rgba(0,0,0,.6)";
    g.fillRect(css.ox + 6, css.oy + 6, 54, 18);
    g.fillRect(css.ox + css.W - 60, css.oy + 6, 54, 18);
    g.fillStyle = "#fff";
    g.fillText("Source", css.ox + 12, css.oy + 19);
    g.fillText("Result", css.ox + css.W - 54, css.oy + 19);
  }
}

function drawGrid(g: CanvasRenderingContext2D, css: CanvasGeometry, pic: PictureRecord): void {
  g.save();
  g.strokeStyle = "rgba(255,255,255,.12)";
  g.lineWidth = 1;
  g.beginPath();
  for (let x = 0; x <= pic.w; x++) {
    const X = Math.round(css.ox + x * css.sw) + 0.5;
    g.moveTo(X, css.oy);
    g.lineTo(X, css.oy + css.H);
  }
  for (let y = 0; y <= pic.h; y++) {
    const Y = Math.round(css.oy + y * css.sh) + 0.5;
    g.moveTo(css.ox, Y);
    g.lineTo(css.ox + css.W, Y);
  }
  g.stroke();
  g.restore();
}

function drawClashes(g: CanvasRenderingContext2D, s: MainState, css: CanvasGeometry, pic: PictureRecord): void {
  const [cw, ch] = clashCellSize(pic, s.doc?.settings?.format);
  g.save();
  g.strokeStyle = "#ff5050";
  g.lineWidth = Math.max(1, Math.min(2, css.sw / 3));
  for (const c of pic.clash) {
    g.strokeRect(css.ox + c.cx * cw * css.sw + 0.5, css.oy + c.cy * ch * css.sh + 0.5, cw * css.sw - 1, ch * css.sh - 1);
  }
  g.restore();
}

function drawFlash(g: CanvasRenderingContext2D, css: CanvasGeometry, pic: PictureRecord, idx: number[]): void {
  g.fillStyle = "rgba(255,40,40,.85)";
  const fw = Math.max(1, css.sw);
  const fh = Math.max(1, css.sh);
  for (const i of idx) {
    const x = i % pic.w;
    const y = Math.floor(i / pic.w);
    g.fillRect(css.ox + x * css.sw, css.oy + y * css.sh, fw, fh);
  }
}
