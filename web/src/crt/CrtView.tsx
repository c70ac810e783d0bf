// The CRT view: in place of the canvas while the main view is "crt". It
// fetches the decoded signal of the whole screen from the back end, keeps
// the view rectangle (fit, zoom, pan), animates the NTSC dot crawl and shows
// an information line.

import { useEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { callBackend } from "../app/transport";
import { CrtRenderer } from "./CrtRenderer";
import { crawlFrame, crawlParity, fitToCanvas, infoLine, panView, zoomView, type SignalGeometry, type ViewRect } from "./crtMath";
import { crtSettings, crtStore, signalArgs, signalKey, type CrtSettings } from "./crtStore";

export const SIGNAL_DELAY_MS = 60;

function sayFit(fit: boolean): void {
  window.dispatchEvent(new CustomEvent("zentaril-crt-fit", { detail: fit }));
}

// The half floats of a reply's bytes, copied so that they are aligned.
export function halfFloats(bytes: Uint8Array): Uint16Array {
  const out = new Uint16Array(bytes.byteLength >> 1);
  new Uint8Array(out.buffer).set(bytes.subarray(0, out.length * 2));
  return out;
}

function tubeOf(s: CrtSettings) {
  return { mask: s.mask, maskStrength: s.maskStrength, maskPitch: s.maskPitch, beam: s.beam, glow: s.glow, gamma: s.gamma, overscan: s.overscan };
}

const TUBE_KEYS = ["mask", "maskStrength", "maskPitch", "beam", "glow", "gamma", "overscan", "crawl"] as const;

interface Info {
  ms: number;
  level: number;
  geometry: SignalGeometry;
}

// Fetches, fits and draws for one canvas; the component only shows what it
// reports.
class CrtController {
  renderer: CrtRenderer;
  view: ViewRect | null = null;
  private geometry: SignalGeometry | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private asked = 0;
  private raf = 0;
  private parity = -1;
  private drag: { id: number; x: number; y: number } | null = null;
  private stops: (() => void)[] = [];
  ms = 0;
  level = 0;

  constructor(
    readonly canvas: HTMLCanvasElement,
    readonly wrap: HTMLDivElement,
    readonly report: (info: Info | null, error: string | null) => void,
  ) {
    this.renderer = new CrtRenderer(canvas);
  }

  start(): void {
    let lastKey = signalKey(crtSettings());
    let lastPic = mainStore.getState().pic;
    this.stops.push(
      mainStore.subscribe((s, prev) => {
        if (s.pic !== lastPic) {
          lastPic = s.pic;
          this.schedule();
        }
        if (s.view !== "crt") return;
        if (s.fit && !prev.fit) this.fit();
        else if (!s.fit && s.zoom !== prev.zoom) this.zoomToMain(s.zoom);
      }),
      crtStore.subscribe((s, prev) => {
        const key = signalKey(s);
        if (key !== lastKey) {
          lastKey = key;
          this.schedule();
        }
        if (TUBE_KEYS.some((k) => s[k] !== prev[k])) {
          if (s.overscan !== prev.overscan && this.geometry && mainStore.getState().fit) this.view = null;
          this.animate();
          this.draw();
        }
      }),
    );
    const ro = new ResizeObserver(() => this.resize());
    ro.observe(this.wrap);
    this.stops.push(() => ro.disconnect());

    const onZoom = (e: Event) => {
      const d = Number((e as CustomEvent).detail);
      this.zoom(d > 0 ? 0.8 : 1.25, 0.5, 0.5);
    };
    window.addEventListener("zentaril-crt-zoom", onZoom);
    this.stops.push(() => window.removeEventListener("zentaril-crt-zoom", onZoom));
    this.attachPointer();
    this.resize();
    this.schedule();
    this.animate();
  }

  stop(): void {
    for (const s of this.stops) s();
    this.stops = [];
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.asked++;
    cancelAnimationFrame(this.raf);
    this.renderer.dispose();
    sayFit(true);
  }

  // A newer change cancels the pending request and drops any answer still
  // on its way.
  schedule(): void {
    if (!mainStore.getState().pic) return;
    if (this.timer !== null) clearTimeout(this.timer);
    const ticket = ++this.asked;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.fetch(ticket);
    }, SIGNAL_DELAY_MS);
  }

  private async fetch(ticket: number): Promise<void> {
    const s = crtSettings();
    try {
      const r = await callBackend("crt_signal", signalArgs(s));
      if (ticket !== this.asked) return;
      const g = r.json as SignalGeometry;
      const before = this.geometry;
      this.renderer.setSignal(halfFloats(r.bytes), g.samples, g.lines, g);
      this.geometry = g;
      if (!before || before.vic !== g.vic || !this.view) this.fit(false);
      this.ms = Number(g.ms) || 0;
      this.level = 0;
      this.report({ ms: this.ms, level: 0, geometry: g }, null);
      this.parity = -1;
      this.draw();
      this.renderer.afterGpu(() => this.draw());
    } catch (e) {
      if (ticket !== this.asked) return;
      this.report(this.geometry ? { ms: this.ms, level: this.level, geometry: this.geometry } : null, e instanceof Error ? e.message : String(e));
    }
  }

  private cssSize(): [number, number] {
    const r = this.wrap.getBoundingClientRect();
    return [r.width, r.height];
  }

  resize(): void {
    const [w, h] = this.cssSize();
    const dpr = window.devicePixelRatio || 1;
    const bw = Math.max(1, Math.round(w * dpr));
    const bh = Math.max(1, Math.round(h * dpr));
    if (this.canvas.width !== bw || this.canvas.height !== bh) {
      this.canvas.width = bw;
      this.canvas.height = bh;
    }
    if (this.geometry) this.fit(false);
    this.draw();
  }

  private fitRect(): ViewRect | null {
    if (!this.geometry) return null;
    return fitToCanvas(this.geometry, crtStore.getState().overscan, this.canvas.width, this.canvas.height);
  }

  fit(redraw = true): void {
    const f = this.fitRect();
    if (!f) return;
    this.view = f;
    sayFit(true);
    if (redraw) this.draw();
  }

  zoom(f: number, ax: number, ay: number): void {
    const fit = this.fitRect();
    if (!fit || !this.view) return;
    this.view = zoomView(this.view, fit.w, f, ax, ay);
    sayFit(false);
    this.draw();
  }

  // The main zoom is CSS pixels a line: the canvas's CSS height shows
  // that height / zoom lines.
  private zoomToMain(zoom: number): void {
    if (!this.view || zoom <= 0) return;
    const [, ch] = this.cssSize();
    const lines = ch / zoom;
    this.zoom(lines / this.view.h, 0.5, 0.5);
  }

  private attachPointer(): void {
    const c = this.canvas;
    c.style.cursor = "grab";
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = c.getBoundingClientRect();
      this.zoom(Math.pow(1.0015, e.deltaY), (e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height);
    };
    const down = (e: PointerEvent) => {
      if (e.button !== 0) return;
      c.setPointerCapture(e.pointerId);
      this.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
      c.style.cursor = "grabbing";
    };
    const move = (e: PointerEvent) => {
      if (!this.drag || e.pointerId !== this.drag.id || !this.view) return;
      const r = c.getBoundingClientRect();
      this.view = panView(this.view, e.clientX - this.drag.x, e.clientY - this.drag.y, r.width, r.height);
      this.drag.x = e.clientX;
      this.drag.y = e.clientY;
      sayFit(false);
      this.draw();
    };
    const up = (e: PointerEvent) => {
      if (!this.drag || e.pointerId !== this.drag.id) return;
      this.drag = null;
      c.style.cursor = "grab";
    };
    const dbl = () => this.fit();
    c.addEventListener("wheel", wheel, { passive: false });
    c.addEventListener("pointerdown", down);
    c.addEventListener("pointermove", move);
    c.addEventListener("pointerup", up);
    c.addEventListener("pointercancel", up);
    c.addEventListener("dblclick", dbl);
    this.stops.push(() => {
      c.removeEventListener("wheel", wheel);
      c.removeEventListener("pointerdown", down);
      c.removeEventListener("pointermove", move);
      c.removeEventListener("pointerup", up);
      c.removeEventListener("pointercancel", up);
      c.removeEventListener("dblclick", dbl);
    });
  }

  // While the crawl moves, the frame follows the parity of the frame time;
  // it draws only when the parity changes.
  private animate(): void {
    cancelAnimationFrame(this.raf);
    if (crtStore.getState().crawl !== "animated") return;
    const tick = (t: number) => {
      this.raf = requestAnimationFrame(tick);
      const g = this.geometry;
      if (!g || g.frames < 2) return;
      const p = crawlParity(t, g.frameHz);
      if (p !== this.parity) {
        this.parity = p;
        this.draw(p);
      }
    };
    this.raf = requestAnimationFrame(tick);
  }

  draw(frame?: number): void {
    if (!this.renderer.signal || !this.view) return;
    const s = crtSettings();
    const f = frame ?? (s.crawl === "animated" && this.parity >= 0 ? this.parity : crawlFrame(s.crawl));
    try {
      const r = this.renderer.render({ ...tubeOf(s), view: this.view, frame: crawlFrame(s.crawl, f) });
      if (r.level !== this.level) {
        this.level = r.level;
        if (this.geometry) this.report({ ms: this.ms, level: r.level, geometry: this.geometry }, null);
      }
    } catch (e) {
      this.report(null, e instanceof Error ? e.message : String(e));
    }
  }
}

export function CrtView() {
  const wrap = useRef<HTMLDivElement>(null);
  const cv = useRef<HTMLCanvasElement>(null);
  const [info, setInfo] = useState<Info | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [broken, setBroken] = useState<string | null>(null);

  useEffect(() => {
    let ctl: CrtController;
    try {
      ctl = new CrtController(cv.current!, wrap.current!, (i, e) => {
        if (i) setInfo(i);
        setError(e);
      });
    } catch (e) {
      setBroken(e instanceof Error ? e.message : String(e));
      return;
    }
    // The browser tests and the benchmark reach the view through the debug
    // handle, when the page has one.
    const debug = (window as any).__zentaril;
    if (debug) debug.crtView = ctl;
    ctl.start();
    return () => {
      ctl.stop();
      if (debug && debug.crtView === ctl) debug.crtView = undefined;
    };
  }, []);

  const failure = broken ?? error;
  return (
    <div class="canvas-wrap crt-view" ref={wrap}>
      <canvas ref={cv} class="crt" style={{ imageRendering: "auto" }} />
      {info && !failure && <div class="crt-info">{infoLine(info.geometry, info.ms, info.level)}</div>}
      {failure !== null && (
        <div class="empty-state">
          <div class="empty-card">
            <h2>CRT view</h2>
            <p class="failure">{broken !== null ? "The CRT view needs WebGL2: " + broken : failure}</p>
          </div>
        </div>
      )}
    </div>
  );
}
