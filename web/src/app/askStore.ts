// Questions to the user: at most one open at a time, answered through a
// promise. `QuestionDialog` shows whatever question is open.

import { createStore } from "zustand/vanilla";
import { hasPendingWork, mainStore } from "./mainStore";
import { isAppMode } from "./shell";

export type Answer = true | false | "alt";

export interface Question {
  title: string;
  text: string;
  ok: string;
  alt?: string;
  danger?: boolean;
  input?: { value: string; label: string };
}

export interface OpenQuestion extends Question {
  id: number;
  resolve: (answer: Answer, text: string) => void;
}

export const askStore = createStore<{ ask: OpenQuestion | null }>()(() => ({ ask: null }));

let counter = 0;

function open(q: Question): Promise<{ answer: Answer; text: string }> {
  return new Promise((resolve) => {
    const previous = askStore.getState().ask;
    counter += 1;
    askStore.setState({
      ask: { ...q, id: counter, resolve: (answer, text) => resolve({ answer, text }) },
    });
    // A new question replaces the one shown; the replaced one counts as
    // cancelled, so its caller is not left waiting for ever.
    if (previous) previous.resolve(false, "");
  });
}

// Answers the open question and closes it. Answering OK while the question's
// input holds only blanks does nothing.
export function answerQuestion(answer: Answer, text = ""): void {
  const q = askStore.getState().ask;
  if (!q) return;
  if (answer === true && q.input && text.trim() === "") return;
  askStore.setState({ ask: null });
  q.resolve(answer, text);
}

export async function askConfirm(q: Question): Promise<boolean> {
  const { answer } = await open(q);
  return answer === true;
}

export async function askText(q: Omit<Question, "input"> & { value: string; label: string }): Promise<string | null> {
  const { value, label, ...rest } = q;
  const { answer, text } = await open({ ...rest, input: { value, label } });
  const t = text.trim();
  return answer === true && t !== "" ? t : null;
}

export async function askChoice(q: Question): Promise<Answer> {
  return (await open(q)).answer;
}

// How the save-changes question saves. The file operations install the real
// one (a save dialog when the project has no path yet); until then a project
// with a path is saved there and one without can't be.
type Saver = () => Promise<boolean>;
let saver: Saver = async () => {
  const doc = mainStore.getState().doc;
  if (!doc || !doc.path) return false;
  return mainStore.getState().apply("save_project", { path: doc.path });
};

export function setProjectSaver(fn: Saver): void {
  saver = fn;
}

// Whether the caller may go on with something that replaces the picture or
// closes the window.
export async function askSaveChanges(what: string, dirty: boolean, closing = false): Promise<boolean> {
  if (!dirty && !hasPendingWork()) return true;
  const path = mainStore.getState().doc?.path;
  // A browser can save a project only where it already has a path.
  const canSave = isAppMode() || !!path;
  const answer = await askChoice({
    title: "Save changes first?",
    text: closing
      ? "The picture has unsaved changes (settings and hand edits). They will be lost unless you save them."
      : `${what} replaces the current picture. Its unsaved changes (settings and hand edits) will be lost unless you save them.`,
    ok: "Don't save",
    danger: true,
    alt: !canSave ? undefined : path ? "Save" : "Save…",
  });
  if (answer === true) return true;
  if (answer === false) return false;
  try {
    await saver();
  } catch {
    return false;
  }
  return mainStore.getState().doc?.dirty === false;
}
