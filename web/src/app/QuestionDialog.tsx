// Shows the one open question of `askStore`.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Modal } from "./Modal";
import { answerQuestion, askStore, type Answer, type OpenQuestion } from "./askStore";
import { useStore } from "./useStore";

const ANSWERS: Record<string, Answer> = { cancel: false, ok: true, alt: "alt" };

// The button a question focuses first, which Enter also answers while the
// focus is on none of its buttons. A dangerous OK (one that throws work
// away) never takes it, so a key pressed without reading keeps the work:
// the third button does, the one that keeps it (save, restore), else
// Cancel. Otherwise the third button, else OK. (A question with an input
// focuses the input, and Enter there answers OK unless there is a third
// button.)
function firstAnswer(q: OpenQuestion): "cancel" | "ok" | "alt" {
  if (q.alt) return "alt";
  return q.danger ? "cancel" : "ok";
}

function QuestionBox({ q }: { q: OpenQuestion }) {
  const [text, setText] = useState(q.input?.value ?? "");
  const textRef = useRef(text);
  textRef.current = text;
  const input = useRef<HTMLInputElement>(null);
  const empty = !!q.input && text.trim() === "";

  useLayoutEffect(() => {
    if (input.current) {
      input.current.focus({ preventScroll: true });
      input.current.select();
    }
  }, []);

  // Listening from the moment the question is in the document, before it
  // is painted: a key pressed as it shows answers it, and does not reach
  // the page behind it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      let answer: Answer | null = null;
      if (e.key === "Escape") answer = false;
      else if (e.key === "Enter") {
        const el = document.activeElement as HTMLElement | null;
        const own = el?.closest(".question") && el.dataset.answer;
        if (own && own in ANSWERS) answer = ANSWERS[own];
        else answer = q.input && !q.alt ? true : ANSWERS[firstAnswer(q)];
      }
      if (answer === null) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      answerQuestion(answer, textRef.current);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [q]);

  const okClass = "btn" + (q.danger ? " danger" : q.alt ? "" : " primary");
  const first = q.input ? null : firstAnswer(q);
  return (
    <Modal
      label={q.title}
      role="alertdialog"
      esc={false}
      className="question"
      onClose={() => answerQuestion(false, textRef.current)}
    >
      <h3>{q.title}</h3>
      <p class="question-text">{q.text}</p>
      {q.input && (
        <input
          ref={input}
          class="field wide"
          type="text"
          maxLength={60}
          aria-label={q.input.label}
          value={text}
          onInput={(e) => setText((e.target as HTMLInputElement).value)}
        />
      )}
      <div class="actions">
        <button class="btn" data-answer="cancel" data-autofocus={first === "cancel" ? "" : undefined} onClick={() => answerQuestion(false, text)}>
          Cancel
        </button>
        <button
          class={okClass}
          data-answer="ok"
          disabled={empty}
          data-autofocus={first === "ok" ? "" : undefined}
          onClick={() => answerQuestion(true, text)}
        >
          {q.ok}
        </button>
        {q.alt && (
          <button class="btn primary" data-answer="alt" data-autofocus={first === "alt" ? "" : undefined} onClick={() => answerQuestion("alt", text)}>
            {q.alt}
          </button>
        )}
      </div>
    </Modal>
  );
}

export function QuestionDialog() {
  const q = useStore(askStore, (s) => s.ask);
  if (!q) return null;
  // Each question mounts the dialog afresh, so its first focus is placed again.
  return <QuestionBox key={q.id} q={q} />;
}
