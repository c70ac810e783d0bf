// A small fake back end behind `fetch`: it reads the request as the real
// server does (the two headers, the body) and answers with framed replies.

export interface Call {
  cmd: string;
  args: any;
  body: Uint8Array;
  headers: Record<string, string>;
}

export type Handler = (args: any, body: Uint8Array) => unknown | Promise<unknown>;

export class Raw {
  constructor(public json: unknown, public bytes: Uint8Array) {}
}

export function frame(json: unknown, bytes: Uint8Array = new Uint8Array(0)): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(json));
  const out = new Uint8Array(4 + text.length + bytes.length);
  new DataView(out.buffer).setUint32(0, text.length, true);
  out.set(text, 4);
  out.set(bytes, 4 + text.length);
  return out;
}

export function fakeBackend(handlers: Record<string, Handler>) {
  const calls: Call[] = [];
  const fetch = async (_url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    const cmd = headers["x-cmd"];
    const args = JSON.parse(decodeURIComponent(headers["x-args"]));
    const body = init.body instanceof Uint8Array ? init.body : new Uint8Array(0);
    calls.push({ cmd, args, body, headers });
    const h = handlers[cmd];
    let framed: Uint8Array;
    if (!h) framed = frame({ error: `the ${cmd} command is not built yet` });
    else {
      try {
        const r = await h(args, body);
        framed = r instanceof Raw ? frame(r.json, r.bytes) : frame(r);
      } catch (e) {
        framed = frame({ error: (e as Error).message });
      }
    }
    return { arrayBuffer: async () => framed.buffer.slice(framed.byteOffset, framed.byteOffset + framed.byteLength) };
  };
  return { calls, fetch, names: () => calls.map((c) => c.cmd) };
}

// A promise with its resolve and reject at hand, to hold a reply back.
export function gate<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
// Only microtasks, so that it works under fake timers too.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds * 10; i++) await Promise.resolve();
}

export function picture(w: number, h: number, extra: Record<string, unknown> = {}): Raw {
  const n = w * h;
  const bytes = new Uint8Array(3 * n);
  for (let i = 0; i < n; i++) {
    bytes[i] = i % 16;
    bytes[n + i] = i % 16;
    bytes[2 * n + i] = 255;
  }
  const palette = Array.from({ length: 16 }, (_, i) => [i * 16, i * 8, 255 - i * 16]);
  return new Raw(
    { w, h, px: [2, 1], clash: [], usage: null, report: null, bg: 0, crop: [0, 0, w, h], src_size: [w, h],
      palette, used: new Array(16).fill(0), ms: 1, refined: false, edges: null, has_sketch: false, ...extra },
    bytes,
  );
}

export function docState(settings: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return {
    settings, source: null, history: [], can_undo: false, can_redo: false, path: null, dirty: false,
    edits: 0, sketch: 0, refine_held: false, ...extra,
  };
}
