import { BackendFields } from "./BackendFields";
import { dismissToast, runToastAction, toastStore } from "./toastStore";
import { useStore } from "./useStore";

export function ToastView() {
  const t = useStore(toastStore, (s) => s.t);
  if (!t) return null;
  return (
    <div
      class={"toast" + (t.kind !== "info" ? " " + t.kind : "")}
      role="status"
      onPointerDown={(e) => e.stopPropagation()}
    >
      <span class="text" title={t.text}>
        {t.text}
      </span>
      <BackendFields inline>
        {t.actions.map((a) => (
          <button key={a.label} class="btn small" onClick={() => runToastAction(a)}>
            {a.label}
          </button>
        ))}
      </BackendFields>
      <button class="close" title="Dismiss" onClick={dismissToast}>
        ×
      </button>
    </div>
  );
}
