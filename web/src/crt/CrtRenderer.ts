// The CRT renderer: turns the back end's decoded video signal into light on
// a simulated picture tube with WebGL2. The costly work is split by what it
// depends on: the interpolation, the gamma and the spread along the lines are
// done once a signal and gamma and kept in textures, the glow once more at
// screen resolution, and only the tube pass runs on a redraw.

import { halfBandTaps, headroomGain, maskUse, fitView, tubeDefaults, type SignalGeometry, type TubeOptions, type ViewRect } from "./crtMath";
import { BLUR, DOWN, LIGHT, TUBE, VERTEX } from "./shaders";

interface Program {
  prog: WebGLProgram;
  u: Record<string, WebGLUniformLocation | null>;
}

interface Target {
  tex: WebGLTexture;
  fb: WebGLFramebuffer;
  w: number;
  h: number;
}

export interface CrtResult {
  level: number;
}

interface Signal {
  data: Uint16Array;
  width: number;
  height: number;
  frames: number;
  geometry: SignalGeometry;
}

const UNIFORMS: Record<string, string[]> = {
  light: ["uSig", "uLayer", "uSamples", "uTap[0]", "uGammaExp", "uEnc8"],
  blur: ["uSrc", "uDir", "uSigma", "uEnc8"],
  down: ["uSrc", "uSub", "uEnc8"],
  tube: [
    "uLight0", "uLight1", "uGlow0", "uGlow1", "uFrames", "uBlend", "uView", "uCanvas", "uSpp", "uOff", "uFineW", "uLines",
    "uScreenW", "uAspect", "uBeam", "uReach", "uGain", "uMask", "uMaskStrength", "uPitch", "uGlowAmt", "uTrans", "uEnc8",
  ],
};

// Timings of the last preparation and draw, for the benchmark and the tests.
export const crtStats = { prepares: 0, lightMs: 0, draws: 0, drawMs: 0 };

export class CrtRenderer {
  readonly canvas: HTMLCanvasElement;
  private gl: WebGL2RenderingContext;
  private vao: WebGLVertexArrayObject | null = null;
  private progs: Record<string, Program> = {};
  enc8 = false;
  private sigTex: WebGLTexture | null = null;
  signal: Signal | null = null;
  private light: Target[] = [];
  private glow: Target[] = [];
  private scratch: Target[] = [];
  private lightKey: string | null = null;
  private glowKey: string | null = null;
  signalVersion = 0;
  lost = false;
  // The latest wait of `afterGpu`; a newer one or disposing ends the older.
  private gpuTicket = 0;
  private readonly onLost = (e: Event) => {
    e.preventDefault();
    this.lost = true;
  };
  private readonly onRestored = () => {
    this.lost = false;
    this.init();
    if (this.signal) this.upload();
  };

  constructor(canvas: HTMLCanvasElement) {
    this.canvas = canvas;
    canvas.addEventListener("webglcontextlost", this.onLost);
    canvas.addEventListener("webglcontextrestored", this.onRestored);
    const gl = canvas.getContext("webgl2", {
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: false,
    });
    if (!gl) {
      this.removeListeners();
      throw new Error("WebGL2 is not available");
    }
    this.gl = gl;
    try {
      this.init();
    } catch (e) {
      this.removeListeners();
      throw e;
    }
  }

  private removeListeners(): void {
    this.canvas.removeEventListener("webglcontextlost", this.onLost);
    this.canvas.removeEventListener("webglcontextrestored", this.onRestored);
  }

  private init(): void {
    const gl = this.gl;
    const f32 = gl.getExtension("EXT_color_buffer_float");
    const f16 = gl.getExtension("EXT_color_buffer_half_float");
    if (!f32 && !f16) {
      this.enc8 = true;
    } else {
      this.enc8 = false;
      const test = this.makeTarget(4, 4);
      gl.bindFramebuffer(gl.FRAMEBUFFER, test.fb);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) this.enc8 = true;
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      this.freeTarget(test);
    }
    this.vao = gl.createVertexArray();
    this.progs = {
      light: this.program("light", LIGHT),
      blur: this.program("blur", BLUR),
      down: this.program("down", DOWN),
      tube: this.program("tube", TUBE),
    };
    // A restored context has none of the old objects.
    this.sigTex = null;
    this.light = [];
    this.glow = [];
    this.scratch = [];
    this.lightKey = null;
    this.glowKey = null;
  }

  private shader(type: number, source: string): WebGLShader {
    const gl = this.gl;
    const s = gl.createShader(type)!;
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS) && !gl.isContextLost()) {
      const log = gl.getShaderInfoLog(s) ?? "";
      gl.deleteShader(s);
      throw new Error("CRT shader: " + log);
    }
    return s;
  }

  private program(name: string, fragment: string): Program {
    const gl = this.gl;
    const vs = this.shader(gl.VERTEX_SHADER, VERTEX);
    const fs = this.shader(gl.FRAGMENT_SHADER, fragment);
    const prog = gl.createProgram()!;
    gl.attachShader(prog, vs);
    gl.attachShader(prog, fs);
    gl.linkProgram(prog);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS) && !gl.isContextLost()) {
      const log = gl.getProgramInfoLog(prog) ?? "";
      gl.deleteProgram(prog);
      throw new Error("CRT program: " + log);
    }
    const u: Record<string, WebGLUniformLocation | null> = {};
    for (const n of UNIFORMS[name]) u[n === "uTap[0]" ? "uTap" : n] = gl.getUniformLocation(prog, n);
    return { prog, u };
  }

  private makeTarget(w: number, h: number): Target {
    const gl = this.gl;
    const tex = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, tex);
    if (this.enc8) gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    else gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, w, h, 0, gl.RGBA, gl.HALF_FLOAT, null);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    const fb = gl.createFramebuffer()!;
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    return { tex, fb, w, h };
  }

  private freeTarget(t: Target): void {
    this.gl.deleteTexture(t.tex);
    this.gl.deleteFramebuffer(t.fb);
  }

  private freeTargets(): void {
    for (const t of [...this.light, ...this.glow, ...this.scratch]) this.freeTarget(t);
    this.light = [];
    this.glow = [];
    this.scratch = [];
  }

  setSignal(samples: Uint16Array, width: number, height: number, geometry: SignalGeometry): void {
    const n = samples.length;
    const per = width * height * 3;
    if (n === 0 || per === 0 || n % per !== 0) {
      throw new Error(`signal: ${n} values isn't a whole number of ${width} x ${height} RGB frames`);
    }
    this.signal = { data: samples, width, height, frames: n / per, geometry };
    this.upload();
  }

  private upload(): void {
    if (this.lost || !this.signal) return;
    const gl = this.gl;
    const s = this.signal;
    if (!this.sigTex) this.sigTex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D_ARRAY, this.sigTex);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.texImage3D(gl.TEXTURE_2D_ARRAY, 0, gl.RGB16F, s.width, s.height, s.frames, 0, gl.RGB, gl.HALF_FLOAT, s.data);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    this.signalVersion++;
    this.lightKey = null;
    this.glowKey = null;
  }

  fitView(overscan = 0): ViewRect {
    if (!this.signal) throw new Error("no signal yet: setSignal() first");
    return fitView(this.signal.geometry, overscan);
  }

  private pass(p: Program, target: Target | null, w: number, h: number): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target ? target.fb : null);
    gl.viewport(0, 0, w, h);
    gl.useProgram(p.prog);
    gl.uniform1i(p.u.uEnc8, this.enc8 ? 1 : 0);
  }

  private draw(): void {
    this.gl.bindVertexArray(this.vao);
    this.gl.drawArrays(this.gl.TRIANGLES, 0, 3);
  }

  private bindTex(unit: number, target: number, tex: WebGLTexture | null): void {
    this.gl.activeTexture(this.gl.TEXTURE0 + unit);
    this.gl.bindTexture(target, tex);
  }

  private blur(src: Target, dst: Target, dir: [number, number], sigma: number): void {
    const gl = this.gl;
    const p = this.progs.blur;
    this.pass(p, dst, dst.w, dst.h);
    this.bindTex(0, gl.TEXTURE_2D, src.tex);
    gl.uniform1i(p.u.uSrc, 0);
    gl.uniform2f(p.u.uDir, dir[0], dir[1]);
    gl.uniform1f(p.u.uSigma, sigma);
    this.draw();
  }

  private prepare(gamma: number, wantGlow: boolean): void {
    const s = this.signal!;
    const g = s.geometry;
    const key = `${this.signalVersion}|${gamma}`;
    if (this.lightKey === key && (!wantGlow || this.glowKey === key)) return;
    const gl = this.gl;
    const t0 = performance.now();
    const sub = Math.round(2 * g.samplesPerPixel);
    const fineW = 2 * s.width;
    const lines = s.height;
    const screenW = g.screenW;

    const sized = (t: Target | undefined, w: number, h: number) => t !== undefined && t.w === w && t.h === h;
    if (
      this.light.length !== s.frames ||
      !this.light.every((t) => sized(t, fineW, lines)) ||
      !sized(this.scratch[0], fineW, lines) ||
      !sized(this.scratch[1], screenW, lines) ||
      (this.glow.length > 0 && (this.glow.length !== s.frames || !this.glow.every((t) => sized(t, screenW, lines))))
    ) {
      this.freeTargets();
      for (let f = 0; f < s.frames; f++) this.light.push(this.makeTarget(fineW, lines));
      this.scratch = [this.makeTarget(fineW, lines), this.makeTarget(screenW, lines), this.makeTarget(screenW, lines)];
      this.lightKey = null;
      this.glowKey = null;
    }
    if (wantGlow && this.glow.length === 0) {
      for (let f = 0; f < s.frames; f++) this.glow.push(this.makeTarget(screenW, lines));
      this.glowKey = null;
    }

    if (this.lightKey !== key) {
      const taps = halfBandTaps();
      for (let f = 0; f < s.frames; f++) {
        const p = this.progs.light;
        this.pass(p, this.scratch[0], fineW, lines);
        this.bindTex(0, gl.TEXTURE_2D_ARRAY, this.sigTex);
        gl.uniform1i(p.u.uSig, 0);
        gl.uniform1i(p.u.uLayer, f);
        gl.uniform1i(p.u.uSamples, s.width);
        gl.uniform1fv(p.u.uTap, taps);
        gl.uniform1f(p.u.uGammaExp, gamma / 2.2);
        this.draw();
        this.blur(this.scratch[0], this.light[f], [1, 0], (0.35 / g.pixelAspect) * sub);
      }
      this.lightKey = key;
    }
    if (wantGlow && this.glowKey !== key) {
      for (let f = 0; f < s.frames; f++) {
        const p = this.progs.down;
        this.pass(p, this.scratch[1], screenW, lines);
        this.bindTex(0, gl.TEXTURE_2D, this.light[f].tex);
        gl.uniform1i(p.u.uSrc, 0);
        gl.uniform1i(p.u.uSub, sub);
        this.draw();
        this.blur(this.scratch[1], this.scratch[2], [1, 0], 2.5 / g.pixelAspect);
        this.blur(this.scratch[2], this.glow[f], [0, 1], 2.5);
      }
      this.glowKey = key;
    }
    crtStats.prepares++;
    crtStats.lightMs = performance.now() - t0;
  }

  render(options: Partial<TubeOptions> = {}): CrtResult {
    if (!this.signal) throw new Error("no signal yet: setSignal() first");
    const o: TubeOptions = { ...tubeDefaults, ...options };
    const mask = maskUse(o);
    const gain = headroomGain(o.beam);
    const result = { level: gain * mask.transmission };
    if (this.lost || this.gl.isContextLost()) return result;
    const t0 = performance.now();
    const view = o.view ?? this.fitView(o.overscan);
    this.prepare(o.gamma, o.glow > 0);
    const gl = this.gl;
    const s = this.signal;
    const g = s.geometry;
    const p = this.progs.tube;
    this.pass(p, null, this.canvas.width, this.canvas.height);
    const one = s.frames > 1 ? 1 : 0;
    const glowOn = this.glow.length > 0;
    this.bindTex(0, gl.TEXTURE_2D, this.light[0].tex);
    this.bindTex(1, gl.TEXTURE_2D, this.light[one].tex);
    this.bindTex(2, gl.TEXTURE_2D, (glowOn ? this.glow[0] : this.light[0]).tex);
    this.bindTex(3, gl.TEXTURE_2D, (glowOn ? this.glow[one] : this.light[one]).tex);
    gl.uniform1i(p.u.uLight0, 0);
    gl.uniform1i(p.u.uLight1, 1);
    gl.uniform1i(p.u.uGlow0, 2);
    gl.uniform1i(p.u.uGlow1, 3);
    gl.uniform1i(p.u.uFrames, s.frames);
    gl.uniform1f(p.u.uBlend, Math.min(1, Math.max(0, o.frame)));
    gl.uniform4f(p.u.uView, view.x, view.y, view.w, view.h);
    gl.uniform2f(p.u.uCanvas, this.canvas.width, this.canvas.height);
    gl.uniform1f(p.u.uSpp, g.samplesPerPixel);
    gl.uniform1f(p.u.uOff, g.sampleOffset);
    gl.uniform1f(p.u.uFineW, 2 * s.width);
    gl.uniform1i(p.u.uLines, s.height);
    gl.uniform1f(p.u.uScreenW, g.screenW);
    gl.uniform1f(p.u.uAspect, g.pixelAspect);
    gl.uniform1f(p.u.uBeam, o.beam);
    gl.uniform1f(p.u.uReach, Math.min(3, 4 * o.beam * 0.77));
    gl.uniform1f(p.u.uGain, gain);
    gl.uniform1i(p.u.uMask, mask.id);
    gl.uniform1f(p.u.uMaskStrength, mask.strength);
    gl.uniform1f(p.u.uPitch, (g.pixelAspect * (1 - 2 * o.overscan)) / o.maskPitch);
    gl.uniform1f(p.u.uGlowAmt, glowOn ? o.glow : 0);
    gl.uniform1f(p.u.uTrans, mask.transmission);
    this.draw();
    crtStats.draws++;
    crtStats.drawMs = performance.now() - t0;
    return result;
  }

  // Calls `then` in the first animation frame after the GPU has finished
  // the work asked of it so far (never once the renderer is disposed or its
  // context lost). A new signal's first draw also prepares its textures, a
  // long piece of work for a software renderer, and WebKitGTK may show the
  // canvas before that work has finished and never again: the frame stays
  // black until the next draw. Drawing once more when the work is done (the
  // tube pass alone, cheap) makes the frame on the screen the drawn one
  // without waiting for input.
  afterGpu(then: () => void): void {
    const gl = this.gl;
    const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return;
    gl.flush();
    const ticket = ++this.gpuTicket;
    const poll = () => {
      if (ticket !== this.gpuTicket || this.lost || gl.isContextLost()) {
        gl.deleteSync(fence);
        return;
      }
      if (gl.getSyncParameter(fence, gl.SYNC_STATUS) !== gl.SIGNALED) {
        requestAnimationFrame(poll);
        return;
      }
      gl.deleteSync(fence);
      then();
    };
    requestAnimationFrame(poll);
  }

  // Waits until the GPU has finished what was asked: for timing only.
  finish(): void {
    const px = new Uint8Array(4);
    this.gl.bindFramebuffer(this.gl.FRAMEBUFFER, null);
    this.gl.readPixels(0, 0, 1, 1, this.gl.RGBA, this.gl.UNSIGNED_BYTE, px);
  }

  dispose(): void {
    this.gpuTicket++;
    this.removeListeners();
    const gl = this.gl;
    this.freeTargets();
    if (this.sigTex) gl.deleteTexture(this.sigTex);
    for (const p of Object.values(this.progs)) gl.deleteProgram(p.prog);
    if (this.vao) gl.deleteVertexArray(this.vao);
    this.sigTex = null;
    this.vao = null;
    this.progs = {};
    this.signal = null;
  }
}
