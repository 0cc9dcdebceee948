import { lazy, type ComponentType } from 'react';

export type ViewModule = Record<string, unknown>;

/**
 * A view kept in a chunk of its own, drawn from its code when that is in at the view's first
 * render, and through `lazy` otherwise. A view that has to wait for its code shows the nearest
 * fallback first, and React then holds the view's first frame back until 300 ms after that
 * fallback was shown; with the code in, the first frame is the view's. The code is taken in before
 * the waiting `lazy` resolves, so the render that follows draws the view itself and nothing that
 * was shown is mounted afresh. `preload` starts fetching the code and resolves once it is in (or could not be had: the view's
 * render then fails as `lazy` does).
 */
export function splitView<P extends object>(
  load: () => Promise<ViewModule>,
  name: string,
  onLoaded?: () => void,
): { View: ComponentType<P>; preload: () => Promise<void> } {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const fetchCode = () =>
    (loading ??= load().then((module) => {
      loaded = (module[name] ?? module.default) as ComponentType<P>;
      onLoaded?.();
      return loaded;
    }));
  const Waiting = lazy(async () => ({ default: await fetchCode() }));
  function View(props: P) {
    const Loaded = loaded;
    return Loaded ? <Loaded {...props} /> : <Waiting {...props} />;
  }
  return {
    View,
    preload: () =>
      fetchCode().then(
        () => undefined,
        () => undefined,
      ),
  };
}
