// The generator table's texts and controls: each generated fill's name,
// tip, scale range and defaults, its two parameters and how it repeats. The
// drawing of each lives in lineGenerators.ts and scatterGenerators.ts, in
// this order, which is also the gallery's.

export interface GenParamDef {
  label: string;
  title: string;
  min: number;
  max: number;
  def: number;
  // Shown after the value.
  unit?: string;
  // Labels of the values 0, 1, 2 ...
  options?: string[];
}

export interface GenScaleDef {
  min: number;
  max: number;
  def: number;
  // The default on wide-pixel formats.
  wide?: number;
  // The default when going through the ramp.
  ramp?: number;
  title: string;
}

export interface GenMeta {
  id: string;
  name: string;
  title: string;
  scale: GenScaleDef;
  a?: GenParamDef;
  b?: GenParamDef;
  // Whether it can go through the ramp.
  ramp: boolean;
  tiles: string;
}

export const GENERATOR_META: readonly GenMeta[] = [
  {
    id: "maze",
    name: "Maze",
    title: "A perfect maze: every corridor reachable, by one way only",
    scale: { min: 1, max: 16, def: 2, title: "The corridors this many pixels wide" },
    a: { label: "Walls", title: "The walls this many pixels thick", min: 1, max: 16, def: 2, unit: " px" },
    b: { label: "Straight", title: "How long the corridors run straight before they turn", min: 0, max: 100, def: 30, unit: "%" },
    ramp: false,
    tiles: "Made for the picture, wrapping round seamlessly (a maze on a torus).",
  },
  {
    id: "tenprint",
    name: "10 PRINT",
    title: "10 PRINT CHR$(205.5+RND(1)); : GOTO 10, the C64 classic: a ╱ or a ╲ in every cell",
    scale: { min: 2, max: 32, def: 8, title: "Each cell this many pixels wide" },
    a: { label: "Line", title: "The lines this many pixels wide", min: 1, max: 4, def: 2, unit: " px" },
    b: { label: "Balance", title: "The share of ╱ over ╲", min: 0, max: 100, def: 50, unit: "%" },
    ramp: false,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "truchet",
    name: "Truchet",
    title: "Truchet tiles: quarter arcs joining into winding curves",
    scale: { min: 4, max: 32, def: 8, wide: 8, title: "Each tile this many pixels wide" },
    a: { label: "Style", title: "Arcs, or the regions between them in the two colors", min: 0, max: 1, def: 0, options: ["Arcs", "Filled"] },
    b: { label: "Line", title: "The lines this many pixels wide", min: 1, max: 4, def: 1, unit: " px" },
    ramp: false,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "hilbert",
    name: "Hilbert curve",
    title: "A Hilbert curve: one line winding through every cell of a square, square after square",
    scale: { min: 1, max: 16, def: 3, title: "The gaps between the lines this many pixels" },
    a: { label: "Line", title: "The lines this many pixels wide", min: 1, max: 4, def: 1, unit: " px" },
    b: { label: "Order", title: "How many times the curve folds: each square 2 to 64 cells across", min: 1, max: 6, def: 4 },
    ramp: false,
    tiles: "One square repeated, each joined to the next along a row.",
  },
  {
    id: "meander",
    name: "Greek key",
    title: "A Greek key (meander): one line turning into a square spiral and out again, band under band",
    scale: { min: 2, max: 16, def: 4, wide: 2, title: "The lines this many pixels apart" },
    a: { label: "Line", title: "The lines this many pixels wide", min: 1, max: 4, def: 1, unit: " px" },
    ramp: false,
    tiles: "Repeats every key across and every band down.",
  },
  {
    id: "bricks",
    name: "Bricks",
    title: "Bricks in a running bond, one-pixel mortar",
    scale: { min: 2, max: 32, def: 4, wide: 4, title: "A brick this many pixels tall (as tall on the screen)" },
    a: { label: "Length", title: "A brick this many times as long as it is tall", min: 1, max: 4, def: 2, unit: "×" },
    b: { label: "Bond", title: "How far each row is shifted along", min: 0, max: 3, def: 0, options: ["½", "⅓", "¼", "Stacked"] },
    ramp: false,
    tiles: "Repeats every brick (and every few rows).",
  },
  {
    id: "bevel",
    name: "Bevel tiles",
    title: "Raised bricks or tiles lit from the top left: a light edge, a shadowed edge and mortar round each face (dithered, or three ramp colors)",
    scale: { min: 3, max: 32, def: 8, wide: 8, ramp: 8, title: "A tile this many pixels tall (bricks twice as long)" },
    a: { label: "Shape", title: "Bricks in a running bond, or square tiles", min: 0, max: 1, def: 0, options: ["Bricks", "Tiles"] },
    b: { label: "Bevel", title: "The light and dark edges this many pixels wide", min: 1, max: 4, def: 1, unit: " px" },
    ramp: true,
    tiles: "Repeats every tile (bricks: every two rows).",
  },
  {
    id: "herringbone",
    name: "Herringbone",
    title: "Bricks in a herringbone, each row a step along",
    scale: { min: 2, max: 32, def: 4, wide: 4, title: "A brick this many pixels tall (twice as long)" },
    ramp: false,
    tiles: "Repeats every four bricks.",
  },
  {
    id: "basket",
    name: "Basket weave",
    title: "Pairs of bricks, flat and upright in turn, like a woven basket",
    scale: { min: 2, max: 32, def: 4, wide: 4, title: "A brick this many pixels across (its short side)" },
    a: { label: "Bricks", title: "Bricks in each square", min: 2, max: 4, def: 2 },
    ramp: false,
    tiles: "Repeats every two squares.",
  },
  {
    id: "stone",
    name: "Stone wall",
    title: "Stones of random sizes, one or two courses tall, their joints seldom over one another; one-pixel mortar",
    scale: { min: 2, max: 32, def: 4, wide: 4, title: "A course this many pixels tall at the least (stones two courses tall too)" },
    a: { label: "Longest", title: "The longest stone, in the least course’s heights", min: 2, max: 8, def: 4, unit: "×" },
    b: { label: "Tall", title: "The share of stones two courses tall", min: 0, max: 60, def: 25, unit: "%" },
    ramp: false,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "hex",
    name: "Honeycomb",
    title: "A honeycomb of hexagons",
    scale: { min: 2, max: 32, def: 8, wide: 4, title: "A hexagon this many pixels across, half way (its width is twice this)" },
    b: { label: "Line", title: "The lines this many pixels wide", min: 1, max: 4, def: 1, unit: " px" },
    ramp: false,
    tiles: "Repeats every hexagon across and every two rows down.",
  },
  {
    id: "cubes",
    name: "Iso cubes",
    title: "Tumbling blocks: 2:1 isometric cubes (their edges 2 pixels across for 1 down), each a top, a left and a right face in three shades",
    scale: { min: 2, max: 32, def: 12, ramp: 16, title: "A cube this many pixels across, half way (on square pixels, even)" },
    a: { label: "Style", title: "Shaded faces (the left one dithered half way, or through the ramp), or their edges", min: 0, max: 1, def: 0, options: ["Shaded", "Edges"] },
    ramp: true,
    tiles: "Repeats every cube across and every two rows down.",
  },
  {
    id: "isogrid",
    name: "Iso grid",
    title: "A 2:1 isometric grid: lines 2 pixels across for 1 down (1 across on wide pixels), as isometric pixel art draws them",
    scale: { min: 2, max: 32, def: 8, wide: 4, title: "A diamond this many pixels across, half way" },
    a: { label: "Style", title: "Diamonds, or triangles (upright lines through the corners too)", min: 0, max: 1, def: 0, options: ["Diamonds", "Triangles"] },
    ramp: false,
    tiles: "Repeats every diamond.",
  },
  {
    id: "scales",
    name: "Fish scales",
    title: "Overlapping scales, row over row; with more rings, Japanese waves (seigaiha)",
    scale: { min: 2, max: 32, def: 8, wide: 8, ramp: 16, title: "A scale this many pixels across, half way" },
    a: { label: "Rings", title: "Arcs in each scale (3 and more: seigaiha, best 16 pixels and more)", min: 1, max: 5, def: 1 },
    ramp: true,
    tiles: "Repeats every scale across and every two rows down.",
  },
  {
    id: "diamonds",
    name: "Diamonds",
    title: "Diamonds: outlined, checkered, or argyle (checkered, with stitches)",
    scale: { min: 2, max: 32, def: 8, wide: 8, title: "A diamond this many pixels across, half way" },
    a: { label: "Style", title: "Their outlines, a checkerboard of them, or argyle", min: 0, max: 2, def: 2, options: ["Outlines", "Checkered", "Argyle"] },
    ramp: false,
    tiles: "Repeats every diamond.",
  },
  {
    id: "tartan",
    name: "Tartan",
    title: "Tartan: stripes crossing in a twill weave, each thread over two and under two; through the ramp, a shade a stripe",
    scale: { min: 1, max: 8, def: 3, wide: 2, ramp: 4, title: "The narrowest stripe this many pixels" },
    a: { label: "Stripes", title: "Stripes in each half of the sett (it mirrors)", min: 2, max: 6, def: 4 },
    b: { label: "Weave", title: "Twill (diagonal ribs), or a plain over-and-under", min: 0, max: 1, def: 0, options: ["Twill", "Plain"] },
    ramp: true,
    tiles: "Repeats every sett, the same across and down.",
  },
  {
    id: "voronoi",
    name: "Cracked cells",
    title: "Cells around scattered points (Voronoi): cracked mud, stone, a giraffe; through the ramp, shaded to their edges",
    scale: { min: 3, max: 48, def: 12, ramp: 32, title: "The cells about this many pixels across" },
    a: { label: "Jitter", title: "How far the points stray from a square grid", min: 0, max: 100, def: 85, unit: "%" },
    b: { label: "Line", title: "The lines this many pixels wide", min: 1, max: 4, def: 1, unit: " px" },
    ramp: true,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "circuit",
    name: "Circuit board",
    title: "Traces running straight and at 45°, never crossing, ending in pads",
    scale: { min: 3, max: 16, def: 4, title: "The traces this many pixels apart" },
    a: { label: "Density", title: "How many traces", min: 10, max: 100, def: 70, unit: "%" },
    b: { label: "Length", title: "How far a trace runs at most, in steps", min: 2, max: 24, def: 10 },
    ramp: false,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "plasma",
    name: "Plasma",
    title: "The demo-scene plasma: waves summed and warped; dithered between the two colors, or through the ramp",
    scale: { min: 4, max: 96, def: 24, ramp: 40, title: "The blobs about this many pixels across" },
    a: { label: "Waves", title: "How many waves are summed", min: 2, max: 8, def: 4 },
    b: { label: "Warp", title: "How much the waves are bent", min: 0, max: 100, def: 40, unit: "%" },
    ramp: true,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "contours",
    name: "Contour lines",
    title: "The contour lines of smooth noise, like a map; through the ramp, the land shaded by height",
    scale: { min: 4, max: 96, def: 32, wide: 24, ramp: 48, title: "The hills about this many pixels across" },
    a: { label: "Lines", title: "How many heights get a line", min: 3, max: 24, def: 9 },
    b: { label: "Detail", title: "Finer noise added on (octaves)", min: 1, max: 4, def: 2 },
    ramp: true,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "rings",
    name: "Rings",
    title: "Rings round the picture's middle: lines, bands, or two sets of bands crossing in a moiré",
    scale: { min: 2, max: 32, def: 8, ramp: 12, title: "The rings this many pixels apart" },
    a: { label: "Style", title: "Thin rings, bands of the two colors, or a moiré of two sets of bands", min: 0, max: 2, def: 0, options: ["Rings", "Bands", "Moiré"] },
    b: { label: "Apart", title: "A moiré’s two middles this far apart (a share of the picture’s width)", min: 0, max: 100, def: 30, unit: "%" },
    ramp: true,
    tiles: "Made for the picture, round its middle (it doesn't repeat).",
  },
  {
    id: "sunburst",
    name: "Sunburst",
    title: "Rays from a center, the two colors in turn (or lines between them), a sun in the middle; through the ramp, each ray shaded across",
    scale: { min: 4, max: 64, def: 16, wide: 16, ramp: 8, title: "This many rays round the center" },
    a: { label: "Style", title: "Rays of the two colors, or lines between them", min: 0, max: 1, def: 0, options: ["Rays", "Lines"] },
    b: { label: "Center", title: "The center's height: 0% the picture's top, 100% its bottom (a rising sun)", min: 0, max: 100, def: 50, unit: "%" },
    ramp: true,
    tiles: "Made for the picture, round its center (it doesn't repeat).",
  },
  {
    id: "floor",
    name: "Grid floor",
    title: "A floor of squares running to the horizon: the retro grid behind many a logo (the sky left in the secondary color, or see-through)",
    scale: { min: 4, max: 96, def: 32, wide: 16, title: "A square this many pixels across at the picture's bottom" },
    a: { label: "Style", title: "Lines, or a checkerboard of squares (dithered where they get too small)", min: 0, max: 1, def: 0, options: ["Lines", "Checkered"] },
    b: { label: "Horizon", title: "The horizon's height: 0% the picture's top, 100% its bottom", min: 0, max: 90, def: 45, unit: "%" },
    ramp: false,
    tiles: "Made for the picture: the horizon across it, the lines running to its middle (it doesn't repeat).",
  },
  {
    id: "stars",
    name: "Starfield",
    title: "Scattered stars: single pixels, crosses and a few bright sparkles",
    scale: { min: 3, max: 32, def: 8, title: "The stars about this many pixels apart" },
    a: { label: "Density", title: "How many places get a star", min: 5, max: 100, def: 45, unit: "%" },
    b: { label: "Big", title: "The share of crosses and sparkles", min: 0, max: 100, def: 20, unit: "%" },
    ramp: false,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "layers",
    name: "Star layers",
    title: "A parallax starfield: layers of stars, the far ones small, many and dim, the near ones few, big and bright (through the ramp, a shade a layer)",
    scale: { min: 4, max: 48, def: 16, wide: 12, title: "The nearest stars about this many pixels apart (each layer behind twice as close)" },
    a: { label: "Layers", title: "How many layers of stars", min: 2, max: 4, def: 3 },
    b: { label: "Density", title: "How many places in each layer get a star", min: 5, max: 100, def: 40, unit: "%" },
    ramp: true,
    tiles: "Made for the picture, wrapping round.",
  },
  {
    id: "fractal",
    name: "Fractal",
    title: "A Sierpinski triangle, a Sierpinski carpet or Cantor dust, repeated",
    scale: { min: 1, max: 8, def: 1, title: "Its smallest square this many pixels across" },
    a: { label: "Kind", title: "Which fractal", min: 0, max: 2, def: 0, options: ["Triangle", "Carpet", "Cantor dust"] },
    b: { label: "Order", title: "How many times it divides", min: 1, max: 6, def: 4 },
    ramp: false,
    tiles: "One fractal repeated.",
  },
];
