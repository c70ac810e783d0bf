// The desktop window's test page. On its own it shows that the page is not
// built and asks the back end for its state once. With a file scenario.json
// beside it (the window's tests put one there) it also works through
// numbered command files, cmd-LABEL-N.json, and prints each result on the
// console as one line "ZT {json}", which the program writes to standard
// error when it serves the page from a folder.

const shell = window.__ZENTARIL_SHELL__;
const label = shell ? shell.label : "browser";
const isPreview = new URLSearchParams(location.search).has("preview");
const logBox = document.getElementById("log");

function note(text) {
  logBox.textContent += text + "\n";
}

function report(record) {
  console.log("ZT " + JSON.stringify({ label, ...record }));
}

function toBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function headersOf(cmd, args) {
  const h = { "x-cmd": cmd };
  if (typeof args === "string") h["x-args"] = args;
  else h["x-args"] = encodeURIComponent(JSON.stringify(args ?? {}));
  return h;
}

async function call(cmd, args, body) {
  const raw = await shell.invoke("call", body ?? new Uint8Array(0), headersOf(cmd, args));
  return new Uint8Array(raw);
}

function decode(bytes) {
  const n = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
  return { json: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n))), bytes: bytes.subarray(4 + n) };
}

async function pngOf(width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      g.fillStyle = `rgb(${(x * 37) & 255},${(y * 53) & 255},${((x + y) * 29) & 255})`;
      g.fillRect(x, y, 1, 1);
    }
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  return new Uint8Array(await blob.arrayBuffer());
}

const violations = [];
// The commands sent by start_call, by the names the test gave them.
const running = new Map();
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
});

const actions = {
  async hello() {
    return {
      decorated: shell.decorated,
      is_decorated: await shell.window("is_decorated"),
      is_maximized: await shell.window("is_maximized"),
      inner_size: await shell.window("inner_size"),
      monitor: await shell.window("current_monitor"),
      title: document.title,
      preview: isPreview,
    };
  },
  async call({ cmd, args, body_b64 }) {
    return toBase64(await call(cmd, args, body_b64 ? fromBase64(body_b64) : undefined));
  },
  // A command sent without waiting for its answer, which finish_call gives.
  start_call({ name, cmd, args }) {
    running.set(name, call(cmd, args));
    return "sent";
  },
  async finish_call({ name }) {
    const reply = await running.get(name);
    running.delete(name);
    return toBase64(reply);
  },
  async call_png({ width, height }) {
    const png = await pngOf(width, height);
    return { png: toBase64(png), reply: toBase64(await call("open_file_bytes", { name: "made.png" }, png)) };
  },
  async other_command() {
    try {
      await shell.invoke("not_call", new Uint8Array(0), {});
      return "answered";
    } catch (failure) {
      return String(failure.message);
    }
  },
  async fetch({ url }) {
    try {
      const r = await fetch(url, { cache: "no-store" });
      return { fetched: true, status: r.status };
    } catch (failure) {
      return { fetched: false, error: String(failure) };
    }
  },
  async img({ url }) {
    return new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve("loaded");
      img.onerror = () => resolve("failed");
      img.src = url;
      document.body.append(img);
    });
  },
  async rects() {
    const rect = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    };
    return { chip: rect("chip"), dropzone: rect("dropzone") };
  },
  // The system clipboard through the web view's own clipboard interface,
  // as the page's Copy and Paste use it.
  async clip_write({ width, height }) {
    const png = await pngOf(width, height);
    await navigator.clipboard.write([new ClipboardItem({ "image/png": new Blob([png], { type: "image/png" }) })]);
    return "written";
  },
  async clip_read() {
    const items = await navigator.clipboard.read();
    const out = [];
    for (const item of items) {
      const entry = { types: [...item.types] };
      const type = item.types.find((t) => t.startsWith("image/"));
      if (type) {
        const bitmap = await createImageBitmap(await item.getType(type));
        entry.size = [bitmap.width, bitmap.height];
      }
      out.push(entry);
    }
    return out;
  },
  async watch_paste() {
    document.addEventListener("paste", async (e) => {
      const files = [...(e.clipboardData?.items ?? [])].filter((i) => i.type.startsWith("image/"));
      const sizes = [];
      for (const item of files) {
        const bitmap = await createImageBitmap(item.getAsFile());
        sizes.push([item.type, bitmap.width, bitmap.height]);
      }
      report({ event: "paste", payload: { types: [...(e.clipboardData?.types ?? [])], images: sizes } });
    });
    return true;
  },
  async violations() {
    return violations;
  },
  async storage_set({ key, value }) {
    localStorage.setItem(key, value);
    return true;
  },
  async storage_get({ key }) {
    return localStorage.getItem(key);
  },
  async open_preview(args) {
    return shell.create_window({ label: "preview", url: "index.html?preview=1", title: "Zentaril preview", ...args });
  },
  async create_window(args) {
    try {
      return await shell.create_window(args);
    } catch (failure) {
      return "refused: " + failure.message;
    }
  },
  async emit({ event, payload, target }) {
    try {
      await shell.emit(event, payload, target);
      return true;
    } catch (failure) {
      return "refused: " + failure.message;
    }
  },
  async listen({ event }) {
    const stop = await shell.listen(event, (payload, meta) => report({ event, payload, source: meta.source }));
    listening.set(event, stop);
    return true;
  },
  async unlisten({ event }) {
    const stop = listening.get(event);
    if (stop) stop();
    listening.delete(event);
    return true;
  },
  async hold_close() {
    await shell.onCloseRequested((request) => {
      report({ event: "close-requested" });
      request.preventDefault();
    });
    return true;
  },
  async watch() {
    await shell.onResized((size) => report({ event: "resized", payload: size }));
    await shell.onFocusChanged((focus) => report({ event: "focus", payload: focus }));
    return true;
  },
  async window({ op, value, label: target }) {
    try {
      return await shell.window(op, value, target);
    } catch (failure) {
      return "refused: " + failure.message;
    }
  },
  async open_url({ url }) {
    try {
      await shell.open_url(url);
      return "opened";
    } catch (failure) {
      return "refused: " + failure.message;
    }
  },
  async dialog_open(options) {
    return shell.dialog.open(options);
  },
  async dialog_save(options) {
    return shell.dialog.save(options);
  },
  async confirm({ text }) {
    return window.confirm(text);
  },
  // The command channel under load: `count` calls of `cmd` with a body of
  // `body_size` bytes, timed from the page.
  async bench({ cmd, args, body_size, count }) {
    const body = new Uint8Array(body_size);
    for (let i = 0; i < body.length; i++) body[i] = i & 255;
    const times = [];
    let replySize = 0;
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      const reply = await call(cmd, args ?? {}, body);
      times.push(performance.now() - t0);
      replySize = reply.length;
    }
    times.sort((a, b) => a - b);
    return { reply_size: replySize, median_ms: times[times.length >> 1], min_ms: times[0], max_ms: times[times.length - 1] };
  },
  // A file of the page read `count` times, timed from the page: the way a
  // reply of that size comes back through the scheme.
  async bench_fetch({ path, count }) {
    const times = [];
    let size = 0;
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      const r = await fetch(path, { cache: "no-store" });
      size = (await r.arrayBuffer()).byteLength;
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { size, median_ms: times[times.length >> 1], min_ms: times[0], max_ms: times[times.length - 1] };
  },
};
const listening = new Map();

async function runCommands() {
  let next = 1;
  for (;;) {
    let command = null;
    try {
      const r = await fetch(`cmd-${label}-${next}.json`, { cache: "no-store" });
      if (r.ok) command = await r.json();
    } catch {
      // Not there yet.
    }
    if (!command) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      continue;
    }
    next++;
    const act = actions[command.action];
    try {
      const result = act ? await act(command.args ?? {}) : "no action " + command.action;
      report({ seq: command.seq, action: command.action, ok: true, result });
    } catch (failure) {
      report({ seq: command.seq, action: command.action, ok: false, result: String(failure && failure.message) });
    }
  }
}

async function start() {
  const status = document.getElementById("status");
  if (isPreview) document.getElementById("heading").textContent = "The preview window's test page";
  if (!shell) {
    status.textContent = "No shell here: this page is meant for the desktop window.";
    return;
  }
  document.getElementById("minimize").onclick = () => shell.window("minimize");
  document.getElementById("maximize").onclick = () => shell.window("toggle_maximize");
  document.getElementById("close").onclick = () => shell.window("close");
  const zone = document.getElementById("dropzone");
  await shell.onDragDrop((drop) => {
    zone.classList.toggle("on", drop.type === "enter" || drop.type === "over");
    if (drop.type === "drop") note("dropped: " + drop.paths.join(", "));
    if (drop.type === "drop" || drop.type === "enter" || drop.type === "leave") report({ event: "drag-drop", payload: drop });
  });
  // HTML drag and drop inside the page goes on as in any page.
  document.getElementById("chip").addEventListener("dragstart", (e) => {
    e.dataTransfer.setData("text/plain", "chip");
  });
  zone.addEventListener("dragover", (e) => e.preventDefault());
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    report({ event: "html-drop", payload: e.dataTransfer.getData("text/plain") });
  });
  try {
    const state = decode(await call("state", {}));
    status.textContent = state.json.error
      ? "The back end answered: " + state.json.error
      : `The back end answered: a ${state.json.settings?.format ?? "?"} picture, ${state.json.history?.length ?? 0} history steps.`;
  } catch (failure) {
    status.textContent = "The command channel failed: " + failure;
  }
  let scenario = null;
  try {
    const r = await fetch("scenario.json", { cache: "no-store" });
    if (r.ok) scenario = await r.json();
  } catch {
    // A plain run: no tests.
  }
  if (scenario) {
    report({ event: "ready" });
    void runCommands();
  }
}

void start();
