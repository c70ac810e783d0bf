// One shared record through which other parts of the page reach the canvas
// without a store: the live stroke preview, the hovered pixel, flashed
// pixels and the redraw request.

export interface CanvasBus {
  preview: Map<number, number> | null;
  sketch: boolean;
  version: number;
  dragging: boolean;
  hover: [number, number] | null;
  center: [number, number] | null;
  ants: number;
  flash: { idx: number[]; until: number } | null;
  redraw: () => void;
}

export const canvasBus: CanvasBus = {
  preview: null,
  sketch: false,
  version: 0,
  dragging: false,
  hover: null,
  center: null,
  ants: 0,
  flash: null,
  redraw: () => undefined,
};

export function redrawCanvas(): void {
  canvasBus.redraw();
}

export function showStrokePreview(map: Map<number, number> | null | undefined, sketch = false): void {
  const has = !!map && map.size > 0;
  canvasBus.preview = has ? map! : null;
  canvasBus.sketch = has ? sketch : false;
  canvasBus.version += 1;
  canvasBus.redraw();
}

export function flashPixels(idx: number[]): void {
  canvasBus.flash = { idx, until: performance.now() + 1100 };
  canvasBus.redraw();
  setTimeout(() => canvasBus.redraw(), 1150);
}
