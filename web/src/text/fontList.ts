// The font picker's list: the fonts in three groups (built in, pixel fonts
// by their names, the rest installed), filtered by the words of a search.

export interface FontItem {
  id: string;
  name: string;
}

export interface FontGroup {
  title: "Built in" | "Pixel fonts" | "Installed";
  fonts: FontItem[];
}

const PIXEL_NAME =
  /pixel|8.?bit|c64|commodore|petscii|bitmap|terminal|fixedsys|press start|silkscreen|vga|\bdos\b|retro|arcade|atari|amiga|zx/i;
const INSTALLED_SHOWN = 400;

export function isPixelFontName(name: string): boolean {
  return PIXEL_NAME.test(name);
}

// Fonts whose name holds every word of the query, ignoring case.
export function matchesQuery(name: string, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const n = name.toLowerCase();
  return words.every((w) => n.includes(w));
}

export function fontGroups(fonts: readonly FontItem[], query: string): FontGroup[] {
  const found = fonts.filter((f) => matchesQuery(f.name, query));
  const builtin = found.filter((f) => f.id.startsWith("builtin:"));
  const others = found.filter((f) => !f.id.startsWith("builtin:"));
  const pixel = others.filter((f) => isPixelFontName(f.name));
  const rest = others.filter((f) => !isPixelFontName(f.name)).slice(0, INSTALLED_SHOWN);
  const groups: FontGroup[] = [
    { title: "Built in", fonts: builtin },
    { title: "Pixel fonts", fonts: pixel },
    { title: "Installed", fonts: rest },
  ];
  return groups.filter((g) => g.fonts.length > 0);
}

// The button's text: the font's name, or for an id the list doesn't hold,
// the last part of its path.
export function fontLabel(fonts: readonly FontItem[], id: string): string {
  const f = fonts.find((x) => x.id === id);
  if (f) return f.name;
  const parts = id.split(/[/\\]/);
  return parts[parts.length - 1] || id;
}
