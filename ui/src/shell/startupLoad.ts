// The main window's start-up answers are asked for the moment the page's script runs, before the
// interface's own start (locale, first render, fetching the view's code), so that the core works
// on the list while the page gets ready and the list can be painted as soon as the view is up.
import { getConfig, initializeNoteOrder, listCategories, listNotes } from './commands';
import { markStartup } from './startupMarks';
import type { AppConfig, NoteMetadata, SortMode } from '../notes/types';

export const SORT_MODE_KEY = 'note-directory-sort-mode';

export function readSortMode(): SortMode {
  try {
    return window.localStorage.getItem(SORT_MODE_KEY) === 'manual' ? 'manual' : 'modified';
  } catch {
    return 'modified';
  }
}

/** The notes list as the given order asks for it. */
export function fetchNoteList(mode: SortMode): Promise<NoteMetadata[]> {
  return mode === 'manual' ? initializeNoteOrder() : listNotes();
}

export interface StartupAnswers {
  /** The sort mode the list was asked for in. */
  mode: SortMode;
  config: Promise<AppConfig>;
  list: Promise<NoteMetadata[]>;
  categories: Promise<string[]>;
  /** The list and the category names once both are in: a view rendered later starts with them. */
  ready: { list: NoteMetadata[]; categories: string[] } | null;
}

let early: StartupAnswers | null = null;

const quiet = <T,>(promise: Promise<T>) => {
  // Whoever takes the answer reports its failure; until then a rejection is not "unhandled".
  promise.catch(() => undefined);
  return promise;
};

/** Sends the start-up load's three calls now (once per page); the view takes their answers. */
export function beginMainStartup(): StartupAnswers {
  if (!early) {
    const mode = readSortMode();
    // The settings record first: the page's locale waits for it; the core answers it at once.
    const config = quiet(getConfig());
    const answers: StartupAnswers = {
      mode,
      config,
      list: quiet(fetchNoteList(mode)),
      categories: quiet(listCategories()),
      ready: null,
    };
    Promise.all([answers.list, answers.categories]).then(
      ([list, categories]) => {
        markStartup('list-in');
        answers.ready = { list, categories };
      },
      () => undefined,
    );
    early = answers;
  }
  return early;
}

/**
 * The answers asked for early, taken once; null when none were asked for, or they were taken
 * already (a view shown again asks afresh), or they were asked for in another sort mode.
 */
export function takeMainStartup(mode: SortMode): StartupAnswers | null {
  const taken = early;
  early = null;
  return taken && taken.mode === mode ? taken : null;
}

/**
 * How long after the start-up calls were sent the first render waits for the list at most: an
 * answer in by then is in the first frame, which saves a whole render, layout and paint of the
 * window; a slower one is painted after a first frame without it. A frame without the list costs
 * the page 200 to 300 ms, in which the list's parts, each waiting for the page's turn, hardly
 * move: a list of 10,000 notes, due 150 to 350 ms after the calls, then came 300 ms later.
 */
export const FIRST_RENDER_WAIT_MS = 500;

/** Resolves when the list and the category names are in, or at `deadline` (performance.now()). */
export function listReadyBy(answers: StartupAnswers, deadline: number): Promise<void> {
  if (answers.ready) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = window.setTimeout(resolve, Math.max(0, deadline - performance.now()));
    const done = () => {
      window.clearTimeout(timer);
      resolve();
    };
    Promise.all([answers.list, answers.categories]).then(done, done);
  });
}

/** How long the start-up waits at most for the list's frame (a page not shown draws no frames). */
const PAINT_WAIT_MS = 100;

/**
 * Resolves once the frame after the current state has been drawn, so work queued behind it (the
 * first note's text and preview) does not hold back the list's own frame.
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function' || document.hidden) {
      resolve();
      return;
    }
    const fallback = window.setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() => {
      window.setTimeout(() => {
        window.clearTimeout(fallback);
        resolve();
      }, 0);
    });
  });
}
