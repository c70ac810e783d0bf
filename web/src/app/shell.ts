// The window shell's page interface. The desktop window injects it as
// `window.__ZENTARIL_SHELL__` before the page loads; its presence at load is
// what puts the page in app mode. A page in an ordinary browser has none.

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title: string;
  filters?: FileFilter[];
  defaultPath?: string;
}

export interface ShellInterface {
  // The shell's one command channel: `call` with the raw body and the two
  // request headers. The reply comes back as a byte buffer or as an array of
  // byte values.
  invoke(
    command: "call",
    body: Uint8Array,
    headers: Record<string, string>,
  ): Promise<ArrayBuffer | Uint8Array | number[]>;
  // Events between windows: to every window, or to the one labelled `target`.
  emit(event: string, payload?: unknown, target?: string): Promise<void> | void;
  listen?(event: string, handler: (payload: unknown) => void): Promise<() => void> | (() => void);
  // The opener: a web page outside the program.
  open_url?(url: string): Promise<void> | void;
  // Whether the window has a native frame (the main window has none).
  decorated?: boolean;
  // Window operations on this window, or on the one labelled `target`:
  // close, minimize, toggle_maximize, is_maximized, is_decorated,
  // is_focused, set_title, set_focus, exists, current_monitor, ...
  window?(op: string, value?: unknown, target?: string): Promise<unknown>;
  // A second window of the program ({label, url, title, x, y, width,
  // height}); true when made, false when it was there and is focused.
  create_window?(options: Record<string, unknown>): Promise<unknown>;
  // The main window's close request: a handler that calls preventDefault
  // keeps the window, which the page then closes itself (destroy).
  onCloseRequested?(handler: (request: { preventDefault(): void }) => void | Promise<void>): Promise<() => void>;
  onResized?(handler: (payload: unknown) => void): Promise<() => void>;
  onFocusChanged?(handler: (payload: unknown) => void): Promise<() => void>;
  onDragDrop?(handler: (payload: { type: string; paths: string[] }) => void): Promise<() => void>;
  // The files the program was started with, once (a reloaded page gets
  // none), and those a later start hands over, as they come.
  openedFiles?(): Promise<string[]>;
  onOpenFiles?(handler: (payload: { paths: string[] }) => void): Promise<() => void>;
  dialog?: {
    open(options: FileDialogOptions): Promise<string | string[] | null>;
    save(options: FileDialogOptions): Promise<string | null>;
  };
}

declare global {
  interface Window {
    __ZENTARIL_SHELL__?: ShellInterface;
  }
}

// Decided once, when this module first loads, and never changed afterwards.
const shellAtLoad: ShellInterface | null =
  typeof window !== "undefined" && window.__ZENTARIL_SHELL__ ? window.__ZENTARIL_SHELL__ : null;

export function shell(): ShellInterface | null {
  return shellAtLoad;
}

export function isAppMode(): boolean {
  return shellAtLoad !== null;
}

// One window operation of the shell; a shell without it, or a failing one,
// answers undefined.
export async function windowOp(op: string, value?: unknown): Promise<unknown> {
  try {
    return await shellAtLoad?.window?.(op, value);
  } catch {
    return undefined;
  }
}
