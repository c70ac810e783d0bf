// The shell's page interface: the desktop window runs this before any script
// of the page, in every window, as `(this function)(label, decorated)`. Its
// presence as `window.__ZENTARIL_SHELL__` is what tells the page it runs in
// the program rather than in a browser.
//
// Requests go to the window as JSON messages {id, op, args}; the window
// answers through `window.__ZENTARIL_SHELL_RECEIVE__`: ("settle", id, ok,
// value) for a request, ("event", name, payload, source) for an event and
// ("close") for a close request. Only `call` travels another way: as a POST
// to zentaril://app/call, whose body and reply are raw bytes.
function (label, decorated) {
  "use strict";
  if (window.top !== window || window.__ZENTARIL_SHELL__) return;
  const channel = window.webkit.messageHandlers.zentaril;
  const toJson = JSON.stringify;

  let nextId = 1;
  const pending = new Map();
  function request(op, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(toJson({ id, op, args: args === undefined ? null : args }));
      } catch (failure) {
        pending.delete(id);
        reject(failure);
      }
    });
  }

  // Listeners by event name; one entry a listen, so that the same function
  // listened twice is also let go twice.
  const listeners = new Map();
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject(new TypeError("listen needs a function"));
    let entries = listeners.get(event);
    if (!entries) listeners.set(event, (entries = new Set()));
    const entry = { handler };
    entries.add(entry);
    return Promise.resolve(() => {
      entries.delete(entry);
    });
  }
  function unlisten(event, handler) {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of entries) if (entry.handler === handler) entries.delete(entry);
  }
  function deliver(event, payload, source) {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry.handler(payload, { event, source });
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  // The close request: every handler may hold the close back with
  // preventDefault (and settle it later with close or destroy); when none
  // does, the window goes.
  const closeHandlers = new Set();
  async function closeRequested() {
    const request = {
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
    };
    for (const handler of [...closeHandlers]) {
      try {
        await handler(request);
      } catch (failure) {
        console.error(failure);
      }
    }
    if (!request.defaultPrevented) windowOp("destroy");
  }

  function windowOp(op, value, target) {
    return request("window", { op, value: value === undefined ? null : value, label: target ?? label });
  }

  async function invoke(command, body, headers) {
    if (command !== "call") throw new Error(`the shell has no command ${command}`);
    const reply = await fetch("zentaril://app/call", {
      method: "POST",
      headers: headers ?? {},
      body: body ?? new Uint8Array(0),
      cache: "no-store",
    });
    return reply.arrayBuffer();
  }

  const shell = Object.freeze({
    label,
    decorated,
    invoke,
    // To every window, or to the one labelled `target`.
    emit: (event, payload, target) =>
      request("emit", { event, payload: payload === undefined ? null : payload, target: target ?? null }),
    listen,
    unlisten,
    open_url: (url) => request("open_url", { url: String(url) }),
    // close, destroy, minimize, maximize, unmaximize, toggle_maximize,
    // is_maximized, is_decorated, is_focused, set_title, set_focus,
    // set_always_on_top, start_dragging, inner_size, outer_position,
    // scale_factor, current_monitor, exists; on this window or on `target`.
    window: windowOp,
    // {label: "preview", url: "index.html?preview=1", title, x, y, width,
    // height}: true when it was made, false when it was there and is focused.
    create_window: (options) => request("create_window", options ?? {}),
    onCloseRequested(handler) {
      closeHandlers.add(handler);
      return Promise.resolve(() => {
        closeHandlers.delete(handler);
      });
    },
    onResized: (handler) => listen("zentaril://resize", handler),
    onFocusChanged: (handler) => listen("zentaril://focus", handler),
    // {type: "enter" | "over" | "leave" | "drop", paths, position}
    onDragDrop: (handler) => listen("zentaril://drag-drop", handler),
    // The files the program was started with (once), and {paths} of those
    // a later start hands over.
    openedFiles: () => request("opened_files"),
    onOpenFiles: (handler) => listen("zentaril://open-files", handler),
    dialog: Object.freeze({
      // {title, filters: [{name, extensions}], multiple, directory,
      // defaultPath}: a path, a list of paths with `multiple`, or null.
      open: (options) => request("dialog_open", options ?? {}),
      // {title, filters, defaultPath}: a path or null.
      save: (options) => request("dialog_save", options ?? {}),
      message: (text, options) => request("message", { ...(options ?? {}), text: String(text ?? "") }),
      confirm: (text, options) => request("confirm", { ...(options ?? {}), text: String(text ?? "") }),
    }),
  });

  function receive(kind, a, b, c) {
    if (kind === "settle") {
      const waiting = pending.get(a);
      if (!waiting) return;
      pending.delete(a);
      if (b) waiting.resolve(c);
      else waiting.reject(new Error(String(c)));
    } else if (kind === "event") {
      deliver(a, b, c);
    } else if (kind === "close") {
      void closeRequested();
    }
  }

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "__ZENTARIL_SHELL__", { ...fixed, value: shell });
  Object.defineProperty(window, "__ZENTARIL_SHELL_RECEIVE__", { ...fixed, value: receive });

  // The dialog plugin's alert shows a native message box without waiting for
  // it; confirm becomes a native question whose answer comes as a promise.
  window.alert = (message) => {
    request("message", { text: String(message ?? ""), title: document.title }).catch(() => {});
  };
  window.confirm = (message) => request("confirm", { text: String(message ?? ""), title: document.title });

  // Drag regions: a press with the main button on an element marked
  // data-drag-region (or inside one marked "deep") moves the window once the
  // pointer moves; a double click toggles maximising. Controls inside a
  // region stay controls.
  function dragRegionOf(target) {
    let depth = 0;
    for (let el = target; el && el.nodeType === 1; el = el.parentElement, depth++) {
      const mark = el.getAttribute("data-drag-region");
      if (mark === null) continue;
      if (mark === "false" || (depth > 0 && mark !== "deep")) return null;
      const control = target.closest("button, input, select, textarea, a[href], [contenteditable]");
      return control && el.contains(control) ? null : el;
    }
    return null;
  }
  let pressed = null;
  document.addEventListener("mousedown", (e) => {
    pressed = null;
    if (e.button !== 0 || !dragRegionOf(e.target)) return;
    e.preventDefault();
    if (e.detail < 2) pressed = { x: e.screenX, y: e.screenY };
  });
  document.addEventListener("mousemove", (e) => {
    if (!pressed) return;
    if (!(e.buttons & 1)) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 3) return;
    pressed = null;
    windowOp("start_dragging").catch(() => {});
  });
  document.addEventListener("mouseup", () => {
    pressed = null;
  });
  document.addEventListener("dblclick", (e) => {
    if (e.button !== 0 || !dragRegionOf(e.target)) return;
    windowOp("toggle_maximize").catch(() => {});
  });

  // The link rule: a click the page has not handled, with the main button and
  // without Alt or Meta, on a link to a web page, a mail address or a
  // telephone number that asks for a new window (target _blank, or Ctrl or
  // Shift held) goes to the system instead of the web view.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = e.target instanceof Element ? e.target.closest("a[href], area[href]") : null;
    if (!link) return;
    const url = link.href;
    if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    e.preventDefault();
    request("open_url", { url }).catch(() => {});
  });
}
