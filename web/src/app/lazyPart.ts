// Parts of the window that the first screen never shows (the compose window, the palette, the
// dialogs) live in scripts of their own: the start-up script, which the web view parses before
// anything is drawn, leaves them out. A part's script is fetched the first time the part is
// wanted, or earlier, once the window is drawn and idle (preloadParts), so that by the time the
// user opens one it is at hand and opens as at once as before.
import { useEffect, useReducer } from 'react';

export interface LazyPart<M> {
  /** Starts fetching the part's script once; resolves when it is in. */
  load(): Promise<M>;
  /** The part's module once its script is in. */
  loaded(): M | undefined;
}

export function lazyPart<M>(fetch: () => Promise<M>): LazyPart<M> {
  let module: M | undefined;
  let loading: Promise<M> | undefined;
  return {
    load() {
      loading ??= fetch().then(
        (m) => (module = m),
        (failure: unknown) => {
          // A later wish asks again.
          loading = undefined;
          throw failure;
        },
      );
      return loading;
    },
    loaded: () => module,
  };
}

/**
 * The part's module once its script is in, else nothing. While `wanted`, the script is fetched
 * and the component renders again when it has come; once in, a part stays (a closing window
 * plays its way out).
 */
export function usePart<M>(part: LazyPart<M>, wanted: boolean): M | undefined {
  const [, arrived] = useReducer((n: number) => n + 1, 0);
  const module = part.loaded();
  useEffect(() => {
    if (!wanted || module !== undefined) return;
    let mounted = true;
    part.load().then(
      () => mounted && arrived(),
      (failure: unknown) => console.error('A part of the window could not be loaded', failure),
    );
    return () => {
      mounted = false;
    };
  }, [part, wanted, module]);
  return module;
}
