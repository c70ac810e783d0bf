// The one toast over the canvas: a short message after an edit, with a few
// buttons to act on it. A new toast replaces the old.

import { createStore } from "zustand/vanilla";
import { keyText } from "./keyNames";
import { mainStore, messageOf } from "./mainStore";
import { BackendGoneError, onBackendGone } from "./transport";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  kind: "info" | "warn" | "error";
  actions: ToastAction[];
  ask?: () => void;
}

export const toastStore = createStore<{ t: Toast | null }>()(() => ({ t: null }));

let counter = 0;
let settingsAtShow = "";

function settingsText(): string {
  return JSON.stringify(mainStore.getState().doc?.settings ?? null);
}

export function showToast(
  text: string,
  opts: { kind?: Toast["kind"]; actions?: ToastAction[]; ask?: () => void } = {},
): Toast {
  counter += 1;
  const t: Toast = {
    id: counter,
    text: keyText(text),
    kind: opts.kind ?? "info",
    actions: opts.actions ?? [],
    ask: opts.ask,
  };
  settingsAtShow = settingsText();
  toastStore.setState({ t });
  if (!t.ask) {
    const id = t.id;
    setTimeout(() => {
      if (toastStore.getState().t?.id === id) toastStore.setState({ t: null });
    }, t.actions.length > 0 ? 9000 : 5000);
  }
  return t;
}

// A failed call's message as a toast. The back end's going away is not one:
// the card over the canvas says it, once.
export function showFailureToast(e: unknown, kind: Toast["kind"] = "error"): void {
  if (e instanceof BackendGoneError) return;
  showToast(messageOf(e), { kind });
}

export function dismissToast(): void {
  const t = toastStore.getState().t;
  if (!t) return;
  toastStore.setState({ t: null });
  t.ask?.();
}

// An action's click takes the toast away without running its question's
// default answer, then runs the action.
export function runToastAction(action: ToastAction): void {
  toastStore.setState({ t: null });
  action.run();
}

// The card over the canvas says what the back end's going means for the
// work: a toast over it would offer actions that can't act any more.
onBackendGone(dismissToast);

export function currentToast(): Toast | null {
  return toastStore.getState().t;
}

// A change of the document's settings takes away a plain toast; a question
// stays until it is answered.
let lastSettings: unknown = undefined;
mainStore.subscribe((s) => {
  const settings = s.doc?.settings;
  if (settings === lastSettings) return;
  lastSettings = settings;
  const t = toastStore.getState().t;
  if (!t || t.ask) return;
  if (settingsText() !== settingsAtShow) toastStore.setState({ t: null });
});
