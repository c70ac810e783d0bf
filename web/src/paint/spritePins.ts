// The sprite pins of the bitmap-with-sprites formats: the 24 × 21 sprite
// box, hit tests and overlap, the clamping of a position, and the pure
// steps that turn one pin list (and keep-out list) into the next. The
// Sprites tool and the format overlays share them.

export const SPRITE_W = 24;
export const SPRITE_H = 21;

export interface ReportSprite {
  x: number;
  y: number;
  kind: "hires" | "mc";
  own: number;
  pin?: number | null;
  pin_id?: number | null;
  slot?: number | null;
}

export interface Pin {
  x: number;
  y: number;
  kind: "auto" | "hires" | "mc";
  own: number | null;
  id?: number;
}

export interface Avoid {
  x: number;
  y: number;
}

export function isSpritesReport(report: any): boolean {
  return !!report && Array.isArray(report.sprites) && Array.isArray(report.dropped);
}

export function clampSpritePos(x: number, y: number): [number, number] {
  const ex = Math.floor(x / 2) * 2;
  return [Math.min(296, Math.max(0, ex)), Math.min(179, Math.max(0, Math.floor(y + 0.5)))];
}

function holds(s: { x: number; y: number }, x: number, y: number): boolean {
  return s.x <= x && x < s.x + SPRITE_W && s.y <= y && y < s.y + SPRITE_H;
}

export function spriteAt(sprites: { x: number; y: number }[], x: number, y: number): number {
  return sprites.findIndex((s) => holds(s, x, y));
}

export function overlapsSprite(sprites: { x: number; y: number }[], x: number, y: number, except = -1): boolean {
  return sprites.some((s, i) => i !== except && Math.abs(s.x - x) < SPRITE_W && Math.abs(s.y - y) < SPRITE_H);
}

// The first entry (its first element an index into sprites) whose sprite's
// box holds the point.
export function entryAt(sprites: { x: number; y: number }[], entries: unknown[][], x: number, y: number): number {
  return entries.findIndex((e) => {
    const s = sprites[e[0] as number];
    return !!s && holds(s, x, y);
  });
}

export function nextPinId(pins: Pin[]): number {
  return 1 + pins.reduce((m, p) => Math.max(m, p.id ?? 0), 0);
}

export function pinOf(pins: Pin[], sprite: ReportSprite): Pin | null {
  return typeof sprite.pin === "number" && sprite.pin >= 0 && sprite.pin < pins.length ? pins[sprite.pin] : null;
}

export function withPin(pins: Pin[], sprite: ReportSprite, patch: Partial<Pin> = {}): Pin[] {
  const out = pins.map((p) => ({ ...p }));
  const own = pinOf(pins, sprite);
  if (own) {
    out[sprite.pin!] = { ...out[sprite.pin!], ...patch };
    return out;
  }
  out.push({ x: sprite.x, y: sprite.y, kind: sprite.kind, own: sprite.own, id: nextPinId(pins), ...patch });
  return out;
}

export function withNewPin(pins: Pin[], x: number, y: number): Pin[] {
  return [...pins.map((p) => ({ ...p })), { x, y, kind: "auto", own: null, id: nextPinId(pins) }];
}

export function withoutPin(pins: Pin[], sprite: ReportSprite): Pin[] {
  if (!pinOf(pins, sprite)) return pins.map((p) => ({ ...p }));
  return pins.filter((_, i) => i !== sprite.pin).map((p) => ({ ...p }));
}

export function withoutSprite(ks: { pins: Pin[]; avoid: Avoid[] }, sprite: ReportSprite): { pins: Pin[]; avoid: Avoid[] } {
  if (pinOf(ks.pins, sprite)) return { pins: withoutPin(ks.pins, sprite), avoid: ks.avoid.map((a) => ({ ...a })) };
  return { pins: ks.pins.map((p) => ({ ...p })), avoid: [...ks.avoid.map((a) => ({ ...a })), { x: sprite.x, y: sprite.y }] };
}

export function pinAll(sprites: ReportSprite[], pins: Pin[]): Pin[] {
  let next = nextPinId(pins);
  return sprites.map((s) => {
    const p = pinOf(pins, s);
    if (p) {
      const id = p.id ? p.id : next++;
      return { x: s.x, y: s.y, kind: p.kind, own: p.own, id };
    }
    return { x: s.x, y: s.y, kind: s.kind, own: s.own, id: next++ };
  });
}
