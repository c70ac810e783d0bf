// The CRT renderer's shaders (OpenGL ES Shading Language 3.00). Every
// program draws one triangle over its whole target; the fragment shaders do
// the work. Intermediate targets hold linear light, either as half floats or,
// where the context can't render to those, 8-bit values encoded as
// v^(1/2.2) so that dark steps keep their precision.

// One triangle covering the target, its corners taken from the vertex index.
export const VERTEX = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
`;

const CODEC = `
uniform bool uEnc8;
vec3 dec(vec3 v) { return uEnc8 ? pow(v, vec3(2.2)) : v; }
vec4 enc(vec3 v) { return vec4(uEnc8 ? pow(clamp(v, 0.0, 1.0), vec3(1.0 / 2.2)) : v, 1.0); }
`;

// The signal to 16 times the colour subcarrier: even fine samples are the
// signal's own, odd ones come from the half-band interpolator. Then the tube's
// black and white, linear light and the gamma.
export const LIGHT = `#version 300 es
precision highp float;
precision highp sampler2DArray;
uniform sampler2DArray uSig;
uniform int uLayer;
uniform int uSamples;
uniform float uTap[4];
uniform float uGammaExp;
${CODEC}
out vec4 outColor;
vec3 sig(int k, int r) {
  return texelFetch(uSig, ivec3(clamp(k, 0, uSamples - 1), r, uLayer), 0).rgb;
}
void main() {
  int j = int(gl_FragCoord.x);
  int r = int(gl_FragCoord.y);
  int k = j >> 1;
  vec3 v;
  if ((j & 1) == 0) {
    v = sig(k, r);
  } else {
    v = vec3(0.0);
    for (int i = 0; i < 4; i++) v += uTap[i] * (sig(k - i, r) + sig(k + 1 + i, r));
  }
  v = clamp(v, 0.0, 1.0);
  vec3 lin = mix(v / 12.92, pow((v + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), v));
  outColor = enc(pow(lin, vec3(uGammaExp)));
}
`;

// A Gaussian along one direction, the texture's edges extended.
export const BLUR = `#version 300 es
precision highp float;
uniform sampler2D uSrc;
uniform vec2 uDir;
uniform float uSigma;
${CODEC}
out vec4 outColor;
void main() {
  ivec2 size = textureSize(uSrc, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 dir = ivec2(uDir);
  int radius = int(ceil(4.0 * uSigma));
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int i = -radius; i <= radius; i++) {
    float fi = float(i);
    float w = exp(-0.5 * fi * fi / (uSigma * uSigma));
    ivec2 q = clamp(p + dir * i, ivec2(0), size - 1);
    sum += w * dec(texelFetch(uSrc, q, 0).rgb);
    wsum += w;
  }
  outColor = enc(sum / wsum);
}
`;

// Fine samples down to hires pixels: the mean of sub consecutive ones.
export const DOWN = `#version 300 es
precision highp float;
uniform sampler2D uSrc;
uniform int uSub;
${CODEC}
out vec4 outColor;
void main() {
  ivec2 size = textureSize(uSrc, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 sum = vec3(0.0);
  for (int i = 0; i < uSub; i++) {
    sum += dec(texelFetch(uSrc, ivec2(min(p.x * uSub + i, size.x - 1), p.y), 0).rgb);
  }
  outColor = enc(sum / float(uSub));
}
`;

// The tube: for each canvas pixel, the beams of the lines near its
// footprint (their spots growing with brightness), the phosphor mask over the
// footprint, the halation, the crawl's frames, and the sRGB curve.
export const TUBE = `#version 300 es
precision highp float;
uniform sampler2D uLight0;
uniform sampler2D uLight1;
uniform sampler2D uGlow0;
uniform sampler2D uGlow1;
uniform int uFrames;
uniform float uBlend;
uniform vec4 uView;
uniform vec2 uCanvas;
uniform float uSpp;
uniform float uOff;
uniform float uFineW;
uniform int uLines;
uniform float uScreenW;
uniform float uAspect;
uniform float uBeam;
uniform float uReach;
uniform float uGain;
uniform int uMask;
uniform float uMaskStrength;
uniform float uPitch;
uniform float uGlowAmt;
uniform float uTrans;
${CODEC}
out vec4 outColor;

// Abramowitz and Stegun 7.1.26.
float erfA(float x) {
  float s = sign(x);
  float a = abs(x);
  float t = 1.0 / (1.0 + 0.3275911 * a);
  float y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * exp(-a * a);
  return s * y;
}

// The share of [a, b) where frac(t / period + phase) lies in [lo, hi), from
// the running total of the periodic interval.
float cover(float a, float b, float period, float lo, float hi, float phase) {
  float va = a / period + phase;
  float vb = b / period + phase;
  float ra = clamp(va - floor(va) - lo, 0.0, hi - lo);
  float rb = (floor(vb) - floor(va)) * (hi - lo) + clamp(vb - floor(vb) - lo, 0.0, hi - lo);
  return period * (rb - ra) / (b - a);
}

float maskChannel(int c, float xa, float xb, float ya, float yb) {
  float P = uPitch;
  float fc = float(c);
  if (uMask == 1) return cover(xa, xb, P, fc / 3.0, (fc + 1.0) / 3.0, 0.0);
  float t = 0.0;
  for (int r = 0; r < 2; r++) {
    float fr = float(r);
    if (uMask == 2) {
      t += cover(ya, yb, 1.5 * P, 0.18, 1.0, fr * 0.5) * cover(xa, xb, 2.0 * P, (fr + fc / 3.0) / 2.0, (fr + (fc + 1.0) / 3.0) / 2.0, 0.0);
    } else {
      t += cover(ya, yb, 1.74 * P, fr * 0.5, fr * 0.5 + 0.4, 0.0) * cover(xa, xb, P, fc / 3.0, (fc + 1.0) / 3.0, fr * 0.5);
    }
  }
  return t;
}

vec3 beams(sampler2D light, float xa, float xb, float ya, float yb) {
  int k0 = max(int(floor(ya - uReach)), 0);
  int k1 = min(min(int(floor(yb + uReach)), uLines - 1), k0 + 95);
  int n = clamp(int(ceil((xb - xa) * uSpp)), 1, 16);
  float dy = yb - ya;
  vec3 sum = vec3(0.0);
  for (int k = k0; k <= k1; k++) {
    float row = (float(k) + 0.5) / float(uLines);
    vec3 L = vec3(0.0);
    for (int i = 0; i < n; i++) {
      float x = xa + (float(i) + 0.5) / float(n) * (xb - xa);
      float u = (2.0 * (x * uSpp - uOff) + 0.5) / uFineW;
      L += dec(texture(light, vec2(u, row)).rgb);
    }
    L /= float(n);
    float peak = clamp(max(L.r, max(L.g, L.b)), 0.0, 1.0);
    float sigma = uBeam * (0.30 + 0.47 * sqrt(peak));
    float c = float(k) + 0.5;
    float w;
    if (dy < 0.02 * sigma) {
      float d = (ya + yb) * 0.5 - c;
      w = exp(-0.5 * d * d / (sigma * sigma)) / (sigma * 2.5066282746);
    } else {
      float q = sigma * 1.4142135624;
      w = (erfA((yb - c) / q) - erfA((ya - c) / q)) * 0.5 / dy;
    }
    sum += L * w;
  }
  return sum * uGain;
}

vec3 frameLight(sampler2D light, sampler2D glow, float xa, float xb, float ya, float yb, vec3 m) {
  vec3 v = beams(light, xa, xb, ya, yb) * m;
  if (uGlowAmt > 0.0) {
    vec3 g = dec(texture(glow, vec2((xa + xb) * 0.5 / uScreenW, (ya + yb) * 0.5 / float(uLines))).rgb);
    v = (1.0 - uGlowAmt) * v + uGlowAmt * uGain * uTrans * g;
  }
  return v;
}

void main() {
  float col = floor(gl_FragCoord.x);
  float row = uCanvas.y - 1.0 - floor(gl_FragCoord.y);
  vec2 stp = uView.zw / uCanvas;
  float xa = uView.x + col * stp.x;
  float xb = xa + stp.x;
  float ya = uView.y + row * stp.y;
  float yb = ya + stp.y;

  vec3 m = vec3(1.0);
  if (uMask != 0 && uMaskStrength > 0.0) {
    float ga = xa * uAspect;
    float gb = xb * uAspect;
    vec3 t = vec3(maskChannel(0, ga, gb, ya, yb), maskChannel(1, ga, gb, ya, yb), maskChannel(2, ga, gb, ya, yb));
    m = (1.0 - uMaskStrength) + uMaskStrength * t;
  }

  vec3 v;
  if (uFrames == 2 && uBlend >= 1.0) {
    v = frameLight(uLight1, uGlow1, xa, xb, ya, yb, m);
  } else {
    v = frameLight(uLight0, uGlow0, xa, xb, ya, yb, m);
    if (uFrames == 2 && uBlend > 0.0) v = mix(v, frameLight(uLight1, uGlow1, xa, xb, ya, yb, m), uBlend);
  }
  v = clamp(v, 0.0, 1.0);
  vec3 s = mix(12.92 * v, 1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), v));
  outColor = vec4(s, 1.0);
}
`;

export const SHADERS = { VERTEX, LIGHT, BLUR, DOWN, TUBE };
