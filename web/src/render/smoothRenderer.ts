// The smooth picture renderer: at a scale where a picture pixel is not a
// whole number of device pixels, each device pixel takes the exact
// area-weighted mean, in linear light, of the picture pixels it covers.
// Drawn by WebGL2 on an offscreen canvas that the canvas view copies.

const VERTEX = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const FRAGMENT = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D uTex;
uniform vec2 uOrigin;
uniform vec2 uSize;
uniform vec2 uPic;
uniform float uH;
out vec4 outColor;

vec3 toLinear(vec3 v) {
  return mix(v / 12.92, pow((v + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), v));
}
vec3 toSrgb(vec3 v) {
  return mix(12.92 * v, 1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), v));
}

void main() {
  vec2 d = vec2(floor(gl_FragCoord.x), uH - 1.0 - floor(gl_FragCoord.y));
  vec2 a = (d - uOrigin) / uSize;
  vec2 b = (d + 1.0 - uOrigin) / uSize;
  vec2 a0 = max(a, vec2(0.0));
  vec2 b0 = min(b, uPic);
  if (b0.x <= a0.x || b0.y <= a0.y) {
    outColor = vec4(0.0);
    return;
  }
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  float y = floor(a0.y);
  for (int j = 0; j < 16; j++) {
    if (y >= b0.y) break;
    float hy = min(y + 1.0, b0.y) - max(y, a0.y);
    float x = floor(a0.x);
    for (int i = 0; i < 16; i++) {
      if (x >= b0.x) break;
      float wx = min(x + 1.0, b0.x) - max(x, a0.x);
      float wgt = wx * hy;
      vec3 c = texelFetch(uTex, ivec2(int(x), int(y)), 0).rgb;
      sum += toLinear(c) * wgt;
      weights += wgt;
      x += 1.0;
    }
    y += 1.0;
  }
  float area = (b.x - a.x) * (b.y - a.y);
  float cover = weights / area;
  vec3 colour = toSrgb(sum / max(weights, 1e-9));
  outColor = vec4(colour * cover, cover);
}`;

export type PictureSource = HTMLCanvasElement | HTMLImageElement | ImageBitmap | OffscreenCanvas;

// How often the picture went up to the graphics card (for the tests).
export const smoothStats = { uploads: 0, draws: 0 };

function compile(gl: WebGL2RenderingContext, type: number, text: string): WebGLShader {
  const sh = gl.createShader(type)!;
  gl.shaderSource(sh, text);
  gl.compileShader(sh);
  if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) throw new Error("pixel shader: " + (gl.getShaderInfoLog(sh) ?? ""));
  return sh;
}

export class SmoothPictureRenderer {
  readonly canvas: HTMLCanvasElement;
  private readonly gl: WebGL2RenderingContext;
  private readonly u: Record<"tex" | "origin" | "size" | "pic" | "h", WebGLUniformLocation | null>;
  private readonly texture: WebGLTexture;
  private version = -1;
  private picSize: [number, number] = [0, 0];
  private lost = false;
  // The device pixels the last render could touch: [x0, y0, x1, y1] from
  // the canvas's top left; everything else is transparent.
  box: [number, number, number, number] = [0, 0, 0, 0];

  private constructor() {
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl2", { alpha: true, premultipliedAlpha: true, antialias: false, depth: false, stencil: false });
    if (!gl) throw new Error("no WebGL2");
    this.canvas = canvas;
    this.gl = gl;
    canvas.addEventListener("webglcontextlost", (e) => {
      e.preventDefault();
      this.lost = true;
    });
    const program = gl.createProgram()!;
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error("pixel program: " + (gl.getProgramInfoLog(program) ?? ""));
    gl.useProgram(program);
    this.u = {
      tex: gl.getUniformLocation(program, "uTex"),
      origin: gl.getUniformLocation(program, "uOrigin"),
      size: gl.getUniformLocation(program, "uSize"),
      pic: gl.getUniformLocation(program, "uPic"),
      h: gl.getUniformLocation(program, "uH"),
    };
    this.texture = gl.createTexture()!;
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.uniform1i(this.u.tex, 0);
    gl.bindVertexArray(gl.createVertexArray());
  }

  // A renderer, or nothing where WebGL2 or the shaders don't work.
  static create(): SmoothPictureRenderer | null {
    try {
      return new SmoothPictureRenderer();
    } catch {
      return null;
    }
  }

  private pictureBox(width: number, height: number, originX: number, originY: number, pixelW: number, pixelH: number): [number, number, number, number] {
    const x0 = Math.max(0, Math.floor(originX));
    const y0 = Math.max(0, Math.floor(originY));
    const x1 = Math.min(width, Math.ceil(originX + this.picSize[0] * pixelW));
    const y1 = Math.min(height, Math.ceil(originY + this.picSize[1] * pixelH));
    return [x0, y0, Math.max(x0, x1), Math.max(y0, y1)];
  }

  get ok(): boolean {
    return !this.lost && !this.gl.isContextLost();
  }

  render(picture: PictureSource, version: number, width: number, height: number, originX: number, originY: number, pixelW: number, pixelH: number): HTMLCanvasElement {
    const gl = this.gl;
    const c = this.canvas;
    if (c.width !== width) c.width = width;
    if (c.height !== height) c.height = height;
    if (version !== this.version) {
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, picture as TexImageSource);
      this.version = version;
      this.picSize = [picture.width, picture.height];
      smoothStats.uploads += 1;
    }
    gl.viewport(0, 0, width, height);
    gl.uniform2f(this.u.origin, originX, originY);
    gl.uniform2f(this.u.size, pixelW, pixelH);
    gl.uniform2f(this.u.pic, this.picSize[0], this.picSize[1]);
    gl.uniform1f(this.u.h, height);
    gl.disable(gl.SCISSOR_TEST);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    // Device pixels outside the picture's rectangle come out transparent
    // anyway: the triangle is drawn only where the picture can cover.
    const box = this.pictureBox(width, height, originX, originY, pixelW, pixelH);
    this.box = box;
    if (box[2] > box[0] && box[3] > box[1]) {
      gl.enable(gl.SCISSOR_TEST);
      gl.scissor(box[0], height - box[3], box[2] - box[0], box[3] - box[1]);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    }
    smoothStats.draws += 1;
    return c;
  }
}
