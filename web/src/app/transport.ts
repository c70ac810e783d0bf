// The command transport: every request of the page to the back end goes
// through `callBackend`, framed for the shell's `call` channel or, in an
// ordinary browser, sent as an HTTP POST to the command-line back end.

import { shell } from "./shell";

export class BackendError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BackendError";
  }
}

// What a call says once the command-line back end stops answering, in place
// of the browser's own "Failed to fetch": the short form, for the message
// line. The card over the canvas says the whole of it (Welcome.tsx).
export const BACKEND_STOPPED = "The back end has stopped.";

// The back end went away: every call after that fails with this error at
// once, without being sent, so that no edit is shown that can't land.
export class BackendGoneError extends BackendError {
  constructor() {
    super(BACKEND_STOPPED);
    this.name = "BackendGoneError";
  }
}

let answered = false;
let gone = false;
const goneListeners = new Set<() => void>();

export function backendGone(): boolean {
  return gone;
}

// Calls `listener` once, when the back end goes away.
export function onBackendGone(listener: () => void): () => void {
  goneListeners.add(listener);
  return () => goneListeners.delete(listener);
}

function markGone(): void {
  if (gone) return;
  gone = true;
  for (const listener of [...goneListeners]) {
    try {
      listener();
    } catch (e) {
      console.error(e);
    }
  }
}

export interface Reply {
  json: any;
  bytes: Uint8Array;
}

export type Args = Record<string, unknown>;

const DEFAULT_PORT = 1430;

// The port of the browser endpoint: the number in the `api` query parameter,
// or 1430 when it is absent, not a number or 0.
export function portFromQuery(search: string): number {
  const raw = new URLSearchParams(search).get("api");
  if (raw === null || raw.trim() === "") return DEFAULT_PORT;
  const n = Number(raw);
  if (!Number.isInteger(n) || n <= 0 || n > 65535) return DEFAULT_PORT;
  return n;
}

// The start-up token the command-line back end printed with the page's
// address; it must travel with every call or the server refuses it.
export function tokenFromQuery(search: string): string | null {
  const t = new URLSearchParams(search).get("token");
  return t === null || t === "" ? null : t;
}

const search = typeof location !== "undefined" ? location.search : "";
export const browserEndpoint = `http://127.0.0.1:${portFromQuery(search)}/call`;
const browserToken = tokenFromQuery(search);

// The two headers of one request: the command name as it stands, and the
// arguments as compact JSON text percent-encoded so that the header holds
// printable ASCII only (the back end decodes the escapes back to UTF-8).
export function requestHeaders(command: string, args: Args = {}): Record<string, string> {
  return { "x-cmd": command, "x-args": encodeURIComponent(JSON.stringify(args ?? {})) };
}

// Reads one framed reply: a 32-bit little-endian length n, n bytes of JSON
// text, then the raw part. The raw part is a view into the same buffer.
export function decodeReply(data: Uint8Array): Reply {
  if (data.byteLength < 4) throw new Error("The back end's reply is too short to hold its length.");
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const n = view.getUint32(0, true);
  if (4 + n > data.byteLength) throw new Error("The back end's reply is shorter than its JSON length says.");
  const text = new TextDecoder("utf-8").decode(data.subarray(4, 4 + n));
  const json = JSON.parse(text);
  if (json !== null && typeof json === "object" && !Array.isArray(json) && "error" in json && json.error) {
    throw new BackendError(String(json.error));
  }
  return { json, bytes: data.subarray(4 + n) };
}

function toBytes(raw: ArrayBuffer | Uint8Array | number[]): Uint8Array {
  if (raw instanceof Uint8Array) return raw;
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  return Uint8Array.from(raw);
}

// The calls sent and not yet answered, by when each was sent, so that the
// page can show that it waits: watchers hear every change of the set.
const inFlight = new Map<number, number>();
let nextCall = 0;
const flightListeners = new Set<() => void>();

// When the oldest unanswered call was sent (performance.now()), or null
// when every call has its answer.
export function oldestCallSince(): number | null {
  let oldest: number | null = null;
  for (const t of inFlight.values()) if (oldest === null || t < oldest) oldest = t;
  return oldest;
}

export function onCallsInFlight(listener: () => void): () => void {
  flightListeners.add(listener);
  return () => flightListeners.delete(listener);
}

function flightChanged(): void {
  for (const listener of [...flightListeners]) {
    try {
      listener();
    } catch (e) {
      console.error(e);
    }
  }
}

export async function callBackend(command: string, args: Args = {}, body?: Uint8Array): Promise<Reply> {
  const id = nextCall++;
  inFlight.set(id, performance.now());
  flightChanged();
  try {
    return await sendCall(command, args, body);
  } finally {
    inFlight.delete(id);
    flightChanged();
  }
}

async function sendCall(command: string, args: Args, body?: Uint8Array): Promise<Reply> {
  const headers = requestHeaders(command, args);
  const payload = body ?? new Uint8Array(0);
  const sh = shell();
  if (sh) {
    const raw = await sh.invoke("call", payload, headers);
    return decodeReply(toBytes(raw));
  }
  if (gone) throw new BackendGoneError();
  if (browserToken !== null) headers["x-token"] = browserToken;
  // The HTTP status is not looked at: the framed body says what happened.
  let data: Uint8Array;
  let refused = false;
  try {
    const res = await fetch(browserEndpoint, {
      method: "POST",
      headers,
      body: payload as BodyInit,
      cache: "no-store",
    });
    // A server started again on the same port has a token of its own and
    // refuses this page's: the server this page belonged to is gone too.
    refused = answered && res.status === 403;
    data = new Uint8Array(await res.arrayBuffer());
  } catch (e) {
    // A server that answered before and now can't be reached has stopped;
    // one that never answered was not started, which start-up tells.
    if (!answered) throw e;
    markGone();
    throw new BackendGoneError();
  }
  if (refused) {
    markGone();
    throw new BackendGoneError();
  }
  answered = true;
  return decodeReply(data);
}

// The serial queue: one chain of promises. Each task starts once every task
// queued before it has settled, whatever their outcome; a failed task never
// stops the ones behind it, and its own caller still sees the failure.
let chain: Promise<unknown> = Promise.resolve();

export function enqueue<T>(task: () => Promise<T>): Promise<T> {
  const next = chain.then(task, task);
  chain = next.catch(() => undefined);
  return next;
}

export function openWebPage(url: string): void {
  try {
    const sh = shell();
    if (sh) {
      void Promise.resolve(sh.open_url?.(url)).catch(() => undefined);
    } else {
      window.open(url, "_blank", "noopener,noreferrer");
    }
  } catch {
    // Opening a page never reports a failure to the user.
  }
}

let channel: BroadcastChannel | null = null;

function post(message: unknown): void {
  try {
    if (!channel) channel = new BroadcastChannel("zentaril");
    channel.postMessage(message);
  } catch {
    // No broadcast channels here: nobody can listen, so nothing is lost.
  }
}

function emit(event: string, payload?: unknown): void {
  try {
    void Promise.resolve(shell()!.emit(event, payload)).catch(() => undefined);
  } catch {
    // Events between windows never report failures.
  }
}

export function announceChanged(): void {
  if (shell()) emit("zentaril-changed");
  else post("changed");
}

// Frames offered within one 100 ms window collapse into the newest of them.
let newestFrame: HTMLCanvasElement | OffscreenCanvas | null = null;
let frameTimer: ReturnType<typeof setTimeout> | null = null;

export function announceFrame(canvas: HTMLCanvasElement): void {
  newestFrame = canvas;
  if (frameTimer !== null) return;
  frameTimer = setTimeout(() => {
    frameTimer = null;
    const c = newestFrame as HTMLCanvasElement | null;
    newestFrame = null;
    if (!c) return;
    let url: string;
    try {
      url = c.toDataURL("image/png");
    } catch {
      return;
    }
    if (shell()) emit("zentaril-frame", url);
    else post({ frame: url });
  }, 100);
}
