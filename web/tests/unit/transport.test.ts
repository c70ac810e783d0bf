import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BackendError,
  browserEndpoint,
  callBackend,
  decodeReply,
  enqueue,
  portFromQuery,
  requestHeaders,
  announceFrame,
} from "../../src/app/transport";
import { fakeBackend, frame, gate, Raw } from "./fakeBackend";

afterEach(() => vi.unstubAllGlobals());

describe("request headers", () => {
  it("percent-encode non-ASCII arguments so the header is printable ASCII and decodes back", () => {
    const args = { path: "/home/zoë/Bilder/Straße 1.png", n: 3 };
    const h = requestHeaders("open_file", args);
    expect(h["x-cmd"]).toBe("open_file");
    expect(/^[\x21-\x7e]*$/.test(h["x-args"])).toBe(true);
    expect(h["x-args"]).toContain("zo%C3%AB");
    expect(JSON.parse(decodeURIComponent(h["x-args"]))).toEqual(args);
  });
  it("send an empty object when there are no arguments", () => {
    expect(requestHeaders("state")["x-args"]).toBe(encodeURIComponent("{}"));
  });
});

describe("browser endpoint port", () => {
  const cases: [string, number][] = [
    ["", 1430],
    ["?api=0", 1430],
    ["?api=abc", 1430],
    ["?api=", 1430],
    ["?api=5123", 5123],
    ["?token=x&api=40001", 40001],
    ["?api=70000", 1430],
  ];
  it.each(cases)("query %s talks to port %i", (q, port) => expect(portFromQuery(q)).toBe(port));
  it("is the loopback /call at load", () => expect(browserEndpoint).toBe("http://127.0.0.1:1430/call"));
});

describe("reply decoding", () => {
  it("splits the JSON from the raw part without copying", () => {
    const framed = frame({ w: 2 }, new Uint8Array([9, 8, 7]));
    const r = decodeReply(framed);
    expect(r.json).toEqual({ w: 2 });
    expect([...r.bytes]).toEqual([9, 8, 7]);
    expect(r.bytes.buffer).toBe(framed.buffer);
  });
  it("throws the back end's sentence for an error reply and ignores its raw part", () => {
    const framed = frame({ error: "the init command is not built yet" }, new Uint8Array([1, 2]));
    expect(() => decodeReply(framed)).toThrow(BackendError);
    expect(() => decodeReply(framed)).toThrow("the init command is not built yet");
  });
  it.each([{ error: "" }, { error: false }, { error: null }])("counts %j as a success", (json) => {
    expect(decodeReply(frame(json)).json).toEqual(json);
  });
  it("rejects text that is not JSON, and a reply shorter than its length", () => {
    const bad = frame({});
    bad[4] = 0x7a; // "z{}" isn't JSON
    expect(() => decodeReply(bad)).toThrow(SyntaxError);
    expect(() => decodeReply(new Uint8Array([10, 0, 0, 0, 0x7b]))).toThrow(/shorter/);
    expect(() => decodeReply(new Uint8Array([1]))).toThrow(/too short/);
  });
});

describe("callBackend in browser mode", () => {
  it("posts the headers and the body bytes to the endpoint", async () => {
    const fb = fakeBackend({ paint: (_a, body) => new Raw({ ok: 1 }, body.slice(0, 2)) });
    const spy = vi.fn(fb.fetch);
    vi.stubGlobal("fetch", spy);
    const body = new Uint8Array([1, 0, 0, 0, 5]);
    const r = await callBackend("paint", { label: "Pencil", size: [160, 200] }, body);
    expect(spy.mock.calls[0][0]).toBe("http://127.0.0.1:1430/call");
    expect((spy.mock.calls[0][1] as RequestInit).method).toBe("POST");
    expect(fb.calls[0].args).toEqual({ label: "Pencil", size: [160, 200] });
    expect([...fb.calls[0].body]).toEqual([1, 0, 0, 0, 5]);
    expect(r.json).toEqual({ ok: 1 });
    expect([...r.bytes]).toEqual([1, 0]);
  });
  it("rejects with the underlying error when nothing has ever answered", async () => {
    vi.resetModules();
    const fresh = await import("../../src/app/transport");
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(fresh.callBackend("init")).rejects.toThrow("Failed to fetch");
    expect(fresh.backendGone()).toBe(false);
  });
  it("once a back end that answered goes away, says so once and sends nothing more", async () => {
    vi.resetModules();
    const fresh = await import("../../src/app/transport");
    const told: string[] = [];
    fresh.onBackendGone(() => told.push("gone"));
    let sent = 0;
    vi.stubGlobal("fetch", async () => {
      sent += 1;
      if (sent > 1) throw new TypeError("Failed to fetch");
      return new Response(frame({ ok: 1 }) as BodyInit);
    });
    await fresh.callBackend("state");
    await expect(fresh.callBackend("paint")).rejects.toBeInstanceOf(fresh.BackendGoneError);
    await expect(fresh.callBackend("undo")).rejects.toThrow(fresh.BACKEND_STOPPED);
    expect(sent).toBe(2);
    expect(told).toEqual(["gone"]);
    expect(fresh.backendGone()).toBe(true);
  });
  it("counts a server that refuses the page's token, after its own answered, as gone", async () => {
    vi.resetModules();
    const fresh = await import("../../src/app/transport");
    let sent = 0;
    vi.stubGlobal("fetch", async () => {
      sent += 1;
      if (sent === 1) return new Response(frame({ ok: 1 }) as BodyInit);
      return new Response(frame({ error: "This request does not carry the server's start-up token." }) as BodyInit, { status: 403 });
    });
    await fresh.callBackend("state");
    await expect(fresh.callBackend("paint")).rejects.toBeInstanceOf(fresh.BackendGoneError);
    expect(fresh.backendGone()).toBe(true);
  });
});

describe("serial queue", () => {
  it("runs tasks one after another, and a failed task neither stops the next nor hides its failure", async () => {
    const order: string[] = [];
    const g = gate();
    const a = enqueue(async () => {
      order.push("a start");
      await g.promise;
      order.push("a end");
      throw new Error("a failed");
    });
    const b = enqueue(async () => {
      order.push("b");
      return 2;
    });
    await Promise.resolve();
    expect(order).toEqual(["a start"]);
    g.resolve();
    await expect(a).rejects.toThrow("a failed");
    await expect(b).resolves.toBe(2);
    expect(order).toEqual(["a start", "a end", "b"]);
  });
});

describe("announceFrame", () => {
  it("sends one frame for three offered within 100 ms, the last of them", async () => {
    vi.useFakeTimers();
    const posted: unknown[] = [];
    class FakeChannel {
      postMessage(m: unknown) {
        posted.push(m);
      }
    }
    vi.stubGlobal("BroadcastChannel", FakeChannel);
    const canvas = (n: number) => ({ toDataURL: () => `data:image/png;base64,${n}` }) as unknown as HTMLCanvasElement;
    announceFrame(canvas(1));
    announceFrame(canvas(2));
    announceFrame(canvas(3));
    vi.advanceTimersByTime(100);
    expect(posted).toEqual([{ frame: "data:image/png;base64,3" }]);
    vi.useRealTimers();
  });
});
