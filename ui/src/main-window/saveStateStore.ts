// The open item's save state lives outside the model's React state: it changes at every save
// (dirty, saving, saved), and as model state each change rendered the whole window and the
// editor pane for one word. Only the indicator and the save button read it, and only they render.
import { useSyncExternalStore } from 'react';
import type { SaveState } from '../notes/types';

export interface SaveStateStore {
  /** The state now; what the model's save paths test. */
  readonly current: SaveState;
  /** Takes a new state; an equal one changes nothing and tells no one. */
  set(next: SaveState): void;
  subscribe(listener: () => void): () => void;
}

export function createSaveStateStore(initial: SaveState = 'idle'): SaveStateStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get current() {
      return state;
    },
    set(next) {
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The store's state, for a component that shows it. */
export function useSaveState(store: SaveStateStore): SaveState {
  return useSyncExternalStore(store.subscribe, () => store.current);
}
