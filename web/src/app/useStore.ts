// Components read a store through a selector and re-render only when the
// selected value changes (compared with Object.is).

import { useEffect, useReducer, useRef } from "preact/hooks";
import type { StoreApi } from "zustand/vanilla";

export function useStore<S, T>(store: StoreApi<S>, selector: (s: S) => T): T {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const selected = selector(store.getState());
  const latest = useRef({ selector, selected });
  latest.current = { selector, selected };
  useEffect(() => {
    const check = () => {
      const next = latest.current.selector(store.getState());
      if (!Object.is(next, latest.current.selected)) bump(0);
    };
    const stop = store.subscribe(check);
    check();
    return stop;
  }, [store]);
  return selected;
}
