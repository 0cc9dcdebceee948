import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { DictationTarget } from '../dictation/DictationProvider';
import { Button } from '../kit/Button';
import { ChevronDownIcon, FolderIcon } from '../kit/icons';
import type { Point } from '../shell/popup';
import {
  ClockIcon,
  FileIcon,
  FolderPlusIcon,
  HandIcon,
  ImportIcon,
  PlusIcon,
  SearchIcon,
  XIcon,
} from './icons';
import { rowOffsets, rowWindowAt } from '../note-list/rowWindow';
import { createNoteSearchIndex, type NoteSearchIndex } from '../note-list/searchIndex';
import { shortFileName } from './shortFileName';
import { markStartup } from '../shell/startupMarks';
import { translateBackendError } from '../shell/errors';
import {
  cleanPreviewText,
  dateLabel,
  groupNotesByCategory,
  noteDisplayTitle,
  regroupReplaced,
  resortNotesByUpdated,
  sortNotesByUpdated,
  timeLabel,
} from '../notes/noteSummary';
import { MenuButton, PopupMenu } from './PopupMenu';
import type { NoteGroup, NoteMetadata } from '../notes/types';
import type { DropTarget, MainWindowModel } from './useMainWindowModel';

const DRAG_THRESHOLD_PX = 5;
const EDGE_BAND_PX = 36;
/** A row of two preview lines with its gap, until it is measured. */
const ROW_ESTIMATE_PX = 97;
const ROW_GAP_PX = 4;
/** Screens drawn above and below the view, so that a fast scroll rarely shows blank space. */
const OVERSCAN_SCREENS = 2;
/**
 * While search keys come, the band drawn reaches only half a screen past the view (more than the
 * quarter screen a scroll moves before the band is drawn again); the rest waits for a pause.
 */
const TYPING_OVERSCAN_SCREENS = 0.5;
/** How long the search box is left alone before the rows past that band are drawn. */
const TYPING_PAUSE_MS = 250;
/** The view's height before it is laid out (and in layout-less test pages). */
const FALLBACK_VIEW_PX = 800;
/** How long a new row's enter animation runs. */
const ENTER_MS = 700;

interface DragState {
  id: string;
  category: string;
  startX: number;
  startY: number;
  x: number;
  y: number;
  active: boolean;
}

const sameTarget = (a: DropTarget | null, b: DropTarget | null) =>
  a === b ||
  (a !== null && b !== null && a.category === b.category && a.anchorId === b.anchorId && a.placement === b.placement);

/**
 * The block just below `y` when `y` falls in the gap between two blocks of the directory: the
 * space above a category's header belongs to that category, not to the directory around the
 * blocks (which stands for no category). Past the last block there is no gap and no block.
 */
function blockBelowGap(root: HTMLElement, y: number): HTMLElement | null {
  let above = false;
  for (const block of root.querySelectorAll<HTMLElement>(':scope > [data-note-category]')) {
    const rect = block.getBoundingClientRect();
    if (rect.bottom <= y) above = true;
    else if (rect.top > y) return above ? block : null;
    else return null;
  }
  return null;
}

/** Pointer-driven moving of notes between categories and, in manual order, between notes. */
function useNoteDrag(model: MainWindowModel, directory: React.RefObject<HTMLDivElement | null>, query: string) {
  const reorderAllowed = model.sortMode === 'manual' && query.trim() === '';
  const disabled = model.loading || model.busy;
  const drag = useRef<DragState | null>(null);
  const endListening = useRef<() => void>(() => undefined);
  const swallowClick = useRef(false);
  const frame = useRef<number | undefined>(undefined);
  const [dragId, setDragId] = useState<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const [blocked, setBlocked] = useState(false);
  const targetRef = useRef<DropTarget | null>(null);
  const settings = useRef({ reorderAllowed, dropNote: model.dropNote });
  settings.current = { reorderAllowed, dropNote: model.dropNote };

  const findTarget = useCallback(
    (x: number, y: number): { target: DropTarget | null; blocked: boolean } => {
      const state = drag.current;
      const root = directory.current;
      if (!state || !root) return { target: null, blocked: false };
      const hit = document.elementFromPoint(x, y);
      if (!hit || !root.contains(hit)) return { target: null, blocked: false };
      if (settings.current.reorderAllowed) {
        const row = hit.closest<HTMLElement>('[data-note-id]');
        if (row && root.contains(row)) {
          if (row.dataset.noteId === state.id) return { target: null, blocked: false };
          const rect = row.getBoundingClientRect();
          return {
            target: {
              category: row.dataset.noteCategory ?? '',
              anchorId: row.dataset.noteId ?? null,
              placement: y < rect.top + rect.height / 2 ? 'before' : 'after',
            },
            blocked: false,
          };
        }
      }
      let block = hit.closest<HTMLElement>('[data-note-category]');
      if (!block || !root.contains(block)) return { target: null, blocked: false };
      if (block === root) block = blockBelowGap(root, y) ?? root;
      const category = block.dataset.noteCategory ?? '';
      if (!settings.current.reorderAllowed && category === state.category) {
        return { target: null, blocked: true };
      }
      return { target: { category, anchorId: null, placement: 'after' }, blocked: false };
    },
    [directory],
  );

  const refreshTarget = useCallback(() => {
    const state = drag.current;
    if (!state?.active) return;
    const found = findTarget(state.x, state.y);
    if (!sameTarget(found.target, targetRef.current)) {
      targetRef.current = found.target;
      setTarget(found.target);
    }
    setBlocked(found.blocked);
  }, [findTarget]);

  const end = useCallback(() => {
    endListening.current();
    drag.current = null;
    targetRef.current = null;
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = undefined;
    setDragId(null);
    setTarget(null);
    setBlocked(false);
  }, []);

  const edgeScroll = useCallback(() => {
    const state = drag.current;
    const root = directory.current;
    if (!state?.active || !root) return;
    const rect = root.getBoundingClientRect();
    if (state.x >= rect.left && state.x <= rect.right && state.y >= rect.top && state.y <= rect.bottom) {
      const fromTop = state.y - rect.top;
      const fromBottom = rect.bottom - state.y;
      let delta = 0;
      if (fromTop < EDGE_BAND_PX) delta = -Math.ceil((EDGE_BAND_PX - fromTop) / 3);
      else if (fromBottom < EDGE_BAND_PX) delta = Math.ceil((EDGE_BAND_PX - fromBottom) / 3);
      if (delta !== 0) {
        root.scrollTop += delta;
        refreshTarget();
      }
    }
    frame.current = requestAnimationFrame(edgeScroll);
  }, [directory, refreshTarget]);

  useEffect(() => {
    if (!dragId) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        end();
      }
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', end);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', end);
    };
  }, [dragId, end]);

  useEffect(() => () => end(), [end]);

  const latest = useRef({ disabled, edgeScroll, refreshTarget, end });
  latest.current = { disabled, edgeScroll, refreshTarget, end };
  // Mouse events, not pointer events: WebKitGTK does not deliver pointerdown for a mouse press.
  // The window-level listeners play the part of pointer capture for the rest of the gesture.
  const listening = useRef<{ move: (event: MouseEvent) => void; up: (event: MouseEvent) => void } | null>(null);
  const stopListening = useCallback(() => {
    if (!listening.current) return;
    window.removeEventListener('mousemove', listening.current.move, true);
    window.removeEventListener('mouseup', listening.current.up, true);
    listening.current = null;
  }, []);
  endListening.current = stopListening;
  useEffect(() => stopListening, [stopListening]);
  // Stable across renders, so that the memoised rows are not redrawn while the user types.
  const rowHandlers = useMemo<RowDragHandlers>(
    () => ({
      onMouseDown: (note, event) => {
        swallowClick.current = false;
        if (latest.current.disabled || event.button !== 0) return;
        drag.current = {
          id: note.id,
          category: note.category ?? '',
          startX: event.clientX,
          startY: event.clientY,
          x: event.clientX,
          y: event.clientY,
          active: false,
        };
        const move = (moveEvent: MouseEvent) => {
          const state = drag.current;
          if (!state) return;
          state.x = moveEvent.clientX;
          state.y = moveEvent.clientY;
          if (!state.active) {
            if (Math.hypot(state.x - state.startX, state.y - state.startY) < DRAG_THRESHOLD_PX) return;
            state.active = true;
            swallowClick.current = true;
            setDragId(state.id);
            frame.current = requestAnimationFrame(latest.current.edgeScroll);
          }
          moveEvent.preventDefault();
          latest.current.refreshTarget();
        };
        const up = () => {
          const state = drag.current;
          stopListening();
          if (!state) return;
          const drop = state.active ? targetRef.current : null;
          latest.current.end();
          if (drop) settings.current.dropNote(state.id, drop, settings.current.reorderAllowed);
        };
        stopListening();
        listening.current = { move, up };
        window.addEventListener('mousemove', move, true);
        window.addEventListener('mouseup', up, true);
      },
      onClickCapture: (event) => {
        if (swallowClick.current) {
          swallowClick.current = false;
          event.preventDefault();
          event.stopPropagation();
        }
      },
    }),
    [stopListening],
  );

  return { dragId, target, blocked, reorderAllowed, disabled, rowHandlers };
}

/** What a block of the directory shows: its list's rows, or no rows (its list is empty or folded). */
type BlockKind = 'loose' | 'open' | 'folded';
type PlacedKind = BlockKind | `${BlockKind}-empty`;

interface PlannedBlock {
  key: string;
  kind: PlacedKind;
  /** Height of the list's rows and spacers as the render drew them. */
  total: number;
}

interface BlockSizes {
  /** Top of the first block (below the outside files). */
  lead?: number;
  /** Per kind of block, from the block's top to its list's. */
  above: Map<PlacedKind, number>;
  /** Per kind of block, from its list's bottom to the next block's top. */
  rest: Map<PlacedKind, number>;
  /** False while blocks of one kind measure apart (a fold runs) or the blocks are not the render's. */
  settled: boolean;
}

/**
 * The sizes of the blocks' parts around their rows, from the layout just made: blocks of a kind
 * that measure apart leave the sizes unsettled, and a list whose rows measured anew teaches no gap.
 */
function learnBlockSizes(
  root: HTMLElement,
  origin: number,
  plan: readonly PlannedBlock[],
  grown: ReadonlySet<string>,
  last: BlockSizes,
): BlockSizes {
  const blocks = root.querySelectorAll<HTMLElement>(':scope > [data-note-category]:not([data-testid="move-out-zone"])');
  if (blocks.length !== plan.length) return { ...last, settled: false };
  if (blocks.length === 0) return last;
  const tops = Array.from(blocks, (block) => Math.round(block.getBoundingClientRect().top - origin));
  const above = new Map<PlacedKind, number>();
  const rest = new Map<PlacedKind, number>();
  let settled = true;
  const learn = (sizes: Map<PlacedKind, number>, kind: PlacedKind, size: number) => {
    const seen = sizes.get(kind);
    if (seen !== undefined && Math.abs(seen - size) >= 1) settled = false;
    else sizes.set(kind, size);
  };
  for (let i = 0; i < plan.length; i++) {
    const { key, kind, total } = plan[i];
    let top = 0;
    if (total > 0) {
      const list = blocks[i].querySelector<HTMLElement>(':scope [data-row-list]');
      if (!list) return { ...last, settled: false };
      top = Math.round(list.getBoundingClientRect().top - origin) - tops[i];
      learn(above, kind, top);
    }
    if (i + 1 < plan.length && !grown.has(key)) learn(rest, kind, tops[i + 1] - tops[i] - top - total);
  }
  return {
    lead: tops[0],
    above: new Map([...last.above, ...above]),
    rest: new Map([...last.rest, ...rest]),
    settled,
  };
}

interface RowDragHandlers {
  onMouseDown: (note: NoteMetadata, event: React.MouseEvent<HTMLElement>) => void;
  onClickCapture: (event: React.MouseEvent) => void;
}

/**
 * Windowing of the library's row lists: which rows of each list to draw for the current scroll
 * position, from heights measured on rows already drawn, and which rows play the enter animation
 * (those of notes that just arrived, never rows drawn again by a search or a scroll).
 */
function useVirtualRows(
  directory: React.RefObject<HTMLDivElement | null>,
  notes: readonly NoteMetadata[],
  overscan: number,
) {
  const heights = useRef(new Map<string, number>());
  // Per list (a note is in one category's list), grows whenever one of its rows measures anew:
  // the rows' tops of that list alone are made again then.
  const heightsVersion = useRef(new Map<string, number>());
  const tops = useRef(new WeakMap<readonly NoteMetadata[], { version: number; tops: Float64Array }>());
  // Where each list was last measured, and where the render placed it.
  const listTops = useRef(new Map<string, number>());
  const placedAt = useRef(new Map<string, number>());
  // The blocks this render drew, in order, and the sizes of their parts around the rows.
  const plan = useRef<PlannedBlock[]>([]);
  const blockSizes = useRef<BlockSizes>({ above: new Map(), rest: new Map(), settled: false });
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, setMeasured] = useState(0);

  useEffect(() => {
    const root = directory.current;
    if (!root) return;
    let frame: number | undefined;
    const read = () => {
      frame = undefined;
      const top = root.scrollTop;
      const height = root.clientHeight;
      // The drawn band reaches screens past the view, so a move under a quarter screen needs no
      // new window and no render.
      setView((last) =>
        last.height === height && Math.abs(last.top - top) < Math.max(height, 1) / 4 ? last : { top, height },
      );
    };
    const schedule = () => {
      if (frame === undefined) frame = requestAnimationFrame(read);
    };
    read();
    root.addEventListener('scroll', schedule, { passive: true });
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(schedule) : undefined;
    observer?.observe(root);
    return () => {
      root.removeEventListener('scroll', schedule);
      observer?.disconnect();
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [directory]);

  // Measures after every render; a change redraws once in the next frame, never in a loop within
  // one frame (an opening category moves the lists below it while its transition runs).
  const remeasure = useRef<number | undefined>(undefined);
  useLayoutEffect(() => {
    const root = directory.current;
    if (!root) return;
    let changed = false;
    const origin = root.getBoundingClientRect().top - root.scrollTop;
    const grown = new Set<string>();
    for (const list of root.querySelectorAll<HTMLElement>('[data-row-list]')) {
      const key = list.dataset.rowList ?? '';
      for (const row of list.querySelectorAll<HTMLElement>(':scope > [data-note-id]')) {
        const height = row.offsetHeight;
        const id = row.dataset.noteId;
        if (!height || !id) continue;
        // A first measure equal to the estimate moves nothing that was drawn, so it draws nothing again.
        if ((heights.current.get(id) ?? ROW_ESTIMATE_PX) !== height + ROW_GAP_PX) {
          changed = true;
          grown.add(key);
        }
        if (heights.current.get(id) !== height + ROW_GAP_PX) {
          heightsVersion.current.set(key, (heightsVersion.current.get(key) ?? 0) + 1);
        }
        heights.current.set(id, height + ROW_GAP_PX);
      }
      const top = Math.round(list.getBoundingClientRect().top - origin);
      listTops.current.set(key, top);
      // The render placed the list from the blocks' sizes; only a place that missed draws again.
      if (Math.abs((placedAt.current.get(key) ?? 0) - top) >= 1) changed = true;
    }
    blockSizes.current = learnBlockSizes(root, origin, plan.current, grown, blockSizes.current);
    if (changed && remeasure.current === undefined) {
      remeasure.current = requestAnimationFrame(() => {
        remeasure.current = undefined;
        // Only the spacers move: a keystroke's own render goes first.
        startTransition(() => setMeasured((count) => count + 1));
      });
    }
  });
  useEffect(() => () => {
    if (remeasure.current !== undefined) cancelAnimationFrame(remeasure.current);
  }, []);

  // Notes new to the list play the enter animation on their first drawing, for as long as it runs.
  const known = useRef<Set<string> | null>(null);
  const fresh = useRef(new Set<string>());
  const seenList = useRef<readonly NoteMetadata[] | null>(null);
  const arrived = useRef<string[]>([]);
  if (seenList.current !== notes) {
    // A save or a reload mostly brings the same notes: then the known set stays as it is, and a
    // list of 10,000 costs lookups only, no new set.
    const before = known.current;
    arrived.current = [];
    const seen = seenList.current;
    let same = before !== null && before.size === notes.length;
    // An entry that is the same object at the same place needs no lookup.
    for (let i = 0; same && i < notes.length; i++) same = notes[i] === seen?.[i] || before!.has(notes[i].id);
    if (!same) {
      const now = new Set(notes.map((note) => note.id));
      for (const id of now) {
        if (!before?.has(id)) {
          fresh.current.add(id);
          arrived.current.push(id);
        }
      }
      known.current = now;
    }
    seenList.current = notes;
  }
  useEffect(() => {
    const batch = arrived.current;
    if (batch.length === 0) return;
    const timer = setTimeout(() => {
      for (const id of batch) fresh.current.delete(id);
    }, ENTER_MS);
    return () => clearTimeout(timer);
  }, [notes]);

  // Stable, so that the memoised rows are not redrawn for it.
  const entered = useCallback((id: string) => {
    fresh.current.delete(id);
  }, []);

  const screen = view.height || FALLBACK_VIEW_PX;
  // A search moves the lists under the groups it shrinks: each list is placed from the sizes of
  // the blocks above it (their header, their rows, their gaps), so the first render after a key
  // already draws the rows in view, where the tops measured before the key would draw those of
  // the old places until the next frame. Until the blocks' sizes are known, and while a block
  // folds, the measured tops place the lists.
  plan.current = [];
  placedAt.current = new Map();
  const sizes = blockSizes.current;
  let cursor = sizes.settled ? sizes.lead : undefined;
  return {
    /** The rows of one block's list to draw; blocks are asked for in the directory's order. */
    span(key: string, list: readonly NoteMetadata[], block: BlockKind) {
      const kind = list.length > 0 ? block : (`${block}-empty` as const);
      const above = list.length > 0 ? sizes.above.get(kind) : 0;
      const base = cursor !== undefined && above !== undefined ? cursor + above : (listTops.current.get(key) ?? 0);
      // A render that keeps a group (a save changes one group, a selection none) walks none of its
      // rows: their tops are kept with the group's array.
      const version = heightsVersion.current.get(key) ?? 0;
      let kept = tops.current.get(list);
      if (!kept || kept.version !== version) {
        kept = {
          version,
          tops: rowOffsets(list.length, (index) => heights.current.get(list[index].id) ?? ROW_ESTIMATE_PX),
        };
        tops.current.set(list, kept);
      }
      const total = kept.tops[list.length];
      const rest = sizes.rest.get(kind);
      cursor = cursor !== undefined && above !== undefined && rest !== undefined ? cursor + above + total + rest : undefined;
      plan.current.push({ key, kind, total });
      if (list.length > 0) placedAt.current.set(key, base);
      return rowWindowAt(kept.tops, view.top - base - screen * overscan, view.top - base + screen * (1 + overscan));
    },
    entering: (id: string) => fresh.current.has(id),
    entered,
  };
}

type MenuState =
  | { kind: 'note'; id: string; at: Point }
  | { kind: 'category'; name: string; at: Point; confirming: boolean };

export function LibraryPane({ model }: { model: MainWindowModel }) {
  const { t } = useTranslation();
  const directory = useRef<HTMLDivElement | null>(null);
  // The search box's text lives here, so that a keystroke renders this pane and nothing else.
  const [query, setQuery] = useState('');
  const dnd = useNoteDrag(model, directory, query);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [newCategoryOpen, setNewCategoryOpen] = useState(false);
  const [newCategoryName, setNewCategoryName] = useState('');
  // Each opening of the new-category field is a new dictation target.
  const [newCategoryRound, setNewCategoryRound] = useState(0);
  useEffect(() => {
    if (newCategoryOpen) setNewCategoryRound((round) => round + 1);
  }, [newCategoryOpen]);
  const [renaming, setRenaming] = useState<{ name: string; value: string } | null>(null);
  const newCategoryInput = useRef<HTMLInputElement | null>(null);
  const creating = useRef(false);

  const untitled = t('common.untitledNote');
  // The displayed list: ordered once per list, searched per keystroke, grouped per result.
  const lastOrder = useRef<{ notes: NoteMetadata[]; ordered: NoteMetadata[] } | null>(null);
  const ordered = useMemo(() => {
    if (model.sortMode !== 'modified') return model.notes;
    const last = lastOrder.current;
    const next = last ? resortNotesByUpdated(last.notes, last.ordered, model.notes) : sortNotesByUpdated(model.notes);
    lastOrder.current = { notes: model.notes, ordered: next };
    return next;
  }, [model.notes, model.sortMode]);
  const lastIndex = useRef<NoteSearchIndex | null>(null);
  const searchIndex = useMemo(() => {
    const index = createNoteSearchIndex(ordered, untitled, lastIndex.current);
    lastIndex.current = index;
    return index;
  }, [ordered, untitled]);
  const filtered = useMemo(() => searchIndex.search(query), [searchIndex, query]);
  // A save's answer replaces one entry: its group alone is made again.
  const lastGroups = useRef<{ filtered: readonly NoteMetadata[]; categories: readonly string[]; groups: NoteGroup[] } | null>(null);
  const groups = useMemo(() => {
    const last = lastGroups.current;
    const next =
      (last && last.categories === model.categories ? regroupReplaced(last.filtered, last.groups, filtered) : null) ??
      groupNotesByCategory(filtered, model.categories);
    lastGroups.current = { filtered, categories: model.categories, groups: next };
    return next;
  }, [filtered, model.categories]);
  // The search texts are made after the list is painted, so neither the list nor the first
  // keystroke waits for them.
  useEffect(() => {
    let timer: number | undefined;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => searchIndex.warm(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) window.clearTimeout(timer);
    };
  }, [searchIndex]);
  // Which group each place of the directory showed at the last commit.
  const shownAt = useRef<string[]>([]);
  useLayoutEffect(() => {
    shownAt.current = groups.map((group) => group.category);
  }, [groups]);
  const openNoteMenu = useCallback((id: string, at: Point) => setMenu({ kind: 'note', id, at }), []);
  const noteCount = filtered.length;
  const sortLabel = t(model.sortMode === 'manual' ? 'main.sort.manual' : 'main.sort.modified');

  const commitNewCategory = async () => {
    if (creating.current) return;
    const name = newCategoryName.trim();
    if (!name) {
      setNewCategoryOpen(false);
      setNewCategoryName('');
      return;
    }
    creating.current = true;
    const ok = await model.addCategory(name);
    creating.current = false;
    if (ok) {
      setNewCategoryOpen(false);
      setNewCategoryName('');
    }
  };

  const onNewCategoryButton = () => {
    if (newCategoryOpen && newCategoryName.trim()) void commitNewCategory();
    else if (!newCategoryOpen) {
      setNewCategoryOpen(true);
      requestAnimationFrame(() => newCategoryInput.current?.focus());
    } else newCategoryInput.current?.focus();
  };

  const commitRename = async () => {
    if (!renaming) return;
    const { name, value } = renaming;
    const ok = await model.renameCategoryTo(name, value);
    if (ok) setRenaming(null);
  };

  // A list that could not be read is not an empty library: it says so in the empty state's place.
  const listUnread = model.listError !== null;
  const showEmpty = !listUnread && !model.loading && noteCount === 0 && model.externalFiles.length === 0;

  // A key draws the rows in view; the band past them, which only a scroll would show, is drawn
  // once the keys pause, so typing costs the rows the user sees and no more.
  const [settledQuery, setSettledQuery] = useState(query);
  useEffect(() => {
    if (settledQuery === query) return;
    const timer = window.setTimeout(() => startTransition(() => setSettledQuery(query)), TYPING_PAUSE_MS);
    return () => window.clearTimeout(timer);
  }, [query, settledQuery]);
  const rows = useVirtualRows(directory, model.notes, settledQuery === query ? OVERSCAN_SCREENS : TYPING_OVERSCAN_SCREENS);

  // Performance marks for start-up measurements: the first frame that shows the loaded list's
  // rows, and the first frame after start-up has also opened the first note.
  const listMarked = useRef(false);
  useLayoutEffect(() => {
    if (model.listLoaded) markStartup('list-committed');
  }, [model.listLoaded]);
  useEffect(() => {
    if (!model.listLoaded || listMarked.current) return;
    listMarked.current = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark?.('main-list-painted'), 0));
  }, [model.listLoaded]);
  const loadMarked = useRef(false);
  useEffect(() => {
    if (model.loading || loadMarked.current) return;
    loadMarked.current = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark?.('main-start-loaded'), 0));
  }, [model.loading]);
  // And one at the first frame after each search, also one that leaves the same notes.
  useEffect(() => {
    requestAnimationFrame(() => setTimeout(() => performance.mark?.('main-list-filtered'), 0));
  }, [filtered, query]);

  return (
    <aside className="library-pane flex h-full min-w-0 flex-col gap-2 px-3 pt-1 pb-3" aria-label={t('main.sidebar.newNote')}>
      <div className="notepad-search flex h-9 items-center gap-2 rounded-xl border-[1.5px] border-paper-deep bg-paper-warm px-2.5 text-ink-faint focus-within:border-bamboo">
        <SearchIcon size={15} />
        <DictationTarget targetKey="main:search" value={query} onChange={(value) => setQuery(value)}>
          <input
            className="min-w-0 flex-1 bg-transparent text-[13px] text-ink"
            type="text"
            role="searchbox"
            data-testid="note-search"
            placeholder={t('main.sidebar.searchPlaceholder')}
            value={query}
            spellCheck={false}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape' && query) {
                event.preventDefault();
                setQuery('');
              }
            }}
          />
        </DictationTarget>
        {query ? (
          <button
            type="button"
            className="rounded-full p-0.5 hover:bg-paper-deep hover:text-ink"
            title={t('main.sidebar.clearSearch')}
            aria-label={t('main.sidebar.clearSearch')}
            onClick={() => setQuery('')}
          >
            <XIcon size={13} />
          </button>
        ) : null}
      </div>

      <div className="flex items-center gap-1.5">
        <Button
          type="primary"
          data-testid="new-note"
          className="ai-btn-accent ai-compact flex h-9 flex-1 items-center justify-center gap-1.5 !rounded-xl text-[13px] font-semibold"
          onClick={() => void model.newNote()}
        >
          <PlusIcon size={15} />
          {t('main.sidebar.newNote')}
        </Button>
        <button
          type="button"
          data-testid="import-files"
          className="ai-toolbar flex h-9 w-9 items-center justify-center"
          // The tooltip keeps one text: a native tooltip shown while the import runs would keep
          // saying so after it ends, until the pointer moves.
          title={t('main.sidebar.importMarkdown')}
          aria-label={model.importing ? t('documents.status.importing') : t('main.sidebar.importMarkdown')}
          aria-busy={model.importing}
          disabled={model.importing}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => void model.importFiles()}
        >
          <ImportIcon size={16} />
        </button>
        <button
          type="button"
          data-testid="sort-switch"
          className="ai-toolbar flex h-9 w-9 items-center justify-center"
          title={t('main.sort.current', { mode: sortLabel })}
          aria-label={t('main.sort.current', { mode: sortLabel })}
          disabled={model.loading || model.busy || dnd.dragId !== null}
          onMouseDown={(event) => event.preventDefault()}
          onClick={model.toggleSortMode}
        >
          {model.sortMode === 'manual' ? <HandIcon size={16} /> : <ClockIcon size={16} />}
        </button>
        <button
          type="button"
          data-testid="new-category"
          className={`ai-toolbar flex h-9 w-9 items-center justify-center ${newCategoryOpen ? 'is-active' : ''}`}
          title={t('main.category.new')}
          aria-label={t('main.category.new')}
          onMouseDown={(event) => event.preventDefault()}
          onClick={onNewCategoryButton}
        >
          <FolderPlusIcon size={16} />
        </button>
      </div>
      {model.importProgress ? (
        <div role="status" data-testid="import-progress" className="flex items-center gap-2 px-1 text-[12px] text-ink-soft">
          {/* Two lines and a shortened name: in the narrow pane one cut line hid the page total. */}
          <span className="min-w-0 flex-1 line-clamp-2 [overflow-wrap:anywhere]" title={model.importProgress.name}>
            {model.importProgress.pages > 0
              ? t('documents.status.importProgress', {
                  name: shortFileName(model.importProgress.name),
                  page: model.importProgress.page,
                  pages: model.importProgress.pages,
                })
              : `${t('documents.status.importing')} ${shortFileName(model.importProgress.name)}`}
          </span>
          <button
            type="button"
            data-testid="import-cancel"
            className="ai-toolbar shrink-0 rounded-md px-2 py-0.5"
            onClick={model.cancelImport}
          >
            {t('documents.status.cancelImport')}
          </button>
        </div>
      ) : null}

      {newCategoryOpen ? (
        <DictationTarget
          targetKey={`main:category:new:${newCategoryRound}`}
          value={newCategoryName}
          onChange={setNewCategoryName}
        >
          <input
            ref={newCategoryInput}
            data-testid="new-category-input"
            className="h-8 rounded-lg border-[1.5px] border-bamboo bg-cloud px-2.5 text-[13px] text-ink"
            placeholder={t('main.category.placeholder')}
            value={newCategoryName}
            onChange={(event) => setNewCategoryName(event.target.value)}
            onBlur={() => void commitNewCategory()}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                void commitNewCategory();
              } else if (event.key === 'Escape') {
                event.preventDefault();
                setNewCategoryOpen(false);
                setNewCategoryName('');
              }
            }}
          />
        </DictationTarget>
      ) : null}

      <div className="flex items-center justify-between px-1 text-[11.5px] text-ink-ghost" data-testid="note-count">
        <span>
          {t('common.noteCount', { count: noteCount })}
          {model.externalFiles.length > 0
            ? ` · ${t('common.externalFileCount', { count: model.externalFiles.length })}`
            : ''}
        </span>
        <span className="truncate pl-2">{sortLabel}</span>
      </div>

      <div
        ref={directory}
        className="note-directory -mx-1 min-h-0 flex-1 overflow-y-auto px-1"
        data-testid="note-directory"
        data-note-category=""
        data-dragging={dnd.dragId ? '' : undefined}
        data-reorder-blocked={dnd.blocked ? '' : undefined}
      >
        {model.externalFiles.length > 0 ? (
          <section className="mb-2">
            <h3 className="px-2 pt-1 pb-1 text-[11px] font-semibold tracking-wide text-ink-ghost uppercase">
              {t('main.externalFiles.title')}
            </h3>
            {model.externalFiles.map((entry) => {
              const selected = entry.id === model.selectedId;
              return (
                <div
                  key={entry.id}
                  role="button"
                  tabIndex={0}
                  data-testid="external-file-row"
                  data-selected={selected ? '' : undefined}
                  className={`note-row group relative mb-1 flex cursor-pointer gap-2 rounded-xl px-2.5 py-2 ${
                    selected ? 'bg-bamboo-mist shadow-[inset_0_0_0_1.5px_var(--color-bamboo)]' : 'hover:bg-paper-warm'
                  }`}
                  onClick={() => void model.selectExternalFile(entry.id)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') void model.selectExternalFile(entry.id);
                  }}
                >
                  <FileIcon size={15} className="mt-0.5 flex-none text-bamboo" />
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-[13px] font-semibold text-ink">{entry.title}</div>
                    <div className="line-clamp-2 text-[11px] break-all text-ink-ghost">{entry.filePath}</div>
                  </div>
                  <button
                    type="button"
                    className="absolute top-1.5 right-1.5 rounded-full p-1 text-ink-faint opacity-0 group-hover:opacity-100 hover:bg-paper-deep hover:text-ink focus-visible:opacity-100"
                    title={t('main.externalFiles.remove')}
                    aria-label={t('main.externalFiles.remove')}
                    onClick={(event) => {
                      event.stopPropagation();
                      void model.removeExternalFile(entry.id);
                    }}
                  >
                    <XIcon size={12} />
                  </button>
                </div>
              );
            })}
          </section>
        ) : null}

        {groups.map((group, place) => {
          const listKey = group.category ? `c:${group.category}` : '__uncategorized';
          // Folded categories render no rows, and open ones only the rows near the view.
          const open = !group.category || !model.collapsed.has(group.category);
          const span = rows.span(listKey, open ? group.notes : [], !group.category ? 'loose' : open ? 'open' : 'folded');
          const drawn = (open ? group.notes : []).slice(span.start, span.end).map((note) => (
            <NoteRow
              key={note.id}
              note={note}
              untitled={untitled}
              blankText={t('common.blankNote')}
              wordCountText={t('common.wordCount', { count: note.wordCount })}
              selected={note.id === model.selectedId}
              entering={rows.entering(note.id)}
              onEntered={rows.entered}
              dragSource={dnd.dragId === note.id}
              dropPosition={dnd.target?.anchorId === note.id ? dnd.target.placement : undefined}
              handlers={dnd.rowHandlers}
              onSelect={model.selectNote}
              onMenu={openNoteMenu}
            />
          ));
          const list =
            drawn.length > 0 || span.before + span.after > 0 ? (
              <div data-row-list={listKey}>
                {span.before > 0 ? <div style={{ height: span.before }} aria-hidden="true" /> : null}
                {drawn}
                {span.after > 0 ? <div style={{ height: span.after }} aria-hidden="true" /> : null}
              </div>
            ) : null;
          if (!group.category) {
            return (
              <div
                key="__uncategorized"
                data-note-category=""
                className={`min-h-2 rounded-xl ${dnd.dragId && dnd.target?.category === '' && !dnd.target.anchorId ? 'drop-target' : ''}`}
              >
                {list}
              </div>
            );
          }
          const expanded = !model.collapsed.has(group.category);
          // Only a folded category marks that it holds the open note.
          const holdsSelected = !expanded && group.notes.some((note) => note.id === model.selectedId);
          const isTarget = dnd.dragId !== null && dnd.target?.category === group.category && !dnd.target.anchorId;
          const isRenaming = renaming?.name === group.category;
          // A named group is keyed by its place, not its name: a search moves the groups it empties
          // to the top, and moving a block in the page makes WebKit build its whole subtree again
          // (about a millisecond a block, 15 to 20 ms a key at 20 categories), where a block kept in
          // its place only takes the new name, count and rows. A place that now shows another
          // group does not play the fold (the chevron's turn, the body's opening) between the two.
          const moved = (shownAt.current[place] ?? group.category) !== group.category;
          return (
            <div
              key={`place:${place}`}
              data-note-category={group.category}
              data-testid="category-block"
              className={`mb-1 rounded-xl ${isTarget ? 'drop-target' : ''}`}
            >
              <div
                role="button"
                tabIndex={0}
                aria-expanded={expanded}
                data-testid="category-header"
                className="flex h-8 cursor-pointer items-center gap-1.5 rounded-lg px-1.5 text-[13px] text-ink-soft hover:bg-paper-warm"
                onClick={() => model.toggleCollapsed(group.category)}
                onKeyDown={(event: KeyboardEvent) => {
                  if (event.target !== event.currentTarget) return;
                  if (event.key === 'Enter' || event.key === ' ') {
                    event.preventDefault();
                    model.toggleCollapsed(group.category);
                  }
                }}
                onContextMenu={(event) => {
                  event.preventDefault();
                  setMenu({ kind: 'category', name: group.category, at: { x: event.clientX, y: event.clientY }, confirming: false });
                }}
              >
                <ChevronDownIcon
                  size={12}
                  className={`flex-none text-ink-ghost ${moved ? '' : 'transition-transform duration-200'} ${expanded ? '' : '-rotate-90'}`}
                />
                <FolderIcon
                  size={15}
                  className={`flex-none ${holdsSelected ? 'text-bamboo' : 'text-ink-faint'}`}
                />
                {isRenaming ? (
                  <DictationTarget
                    targetKey={`main:category:${group.category}:rename`}
                    value={renaming.value}
                    onChange={(value) => setRenaming({ name: group.category, value })}
                  >
                    <input
                      autoFocus
                      data-testid="category-rename-input"
                      aria-label={t('main.category.rename')}
                      className="h-6 min-w-0 flex-1 rounded-md border border-bamboo bg-cloud px-1.5 text-[13px] text-ink"
                      value={renaming.value}
                      onChange={(event) => setRenaming({ name: group.category, value: event.target.value })}
                      onClick={(event) => event.stopPropagation()}
                      onKeyDown={(event) => {
                        event.stopPropagation();
                        if (event.key === 'Enter') {
                          event.preventDefault();
                          void commitRename();
                        } else if (event.key === 'Escape') {
                          event.preventDefault();
                          setRenaming(null);
                        }
                      }}
                      onBlur={() => void commitRename()}
                    />
                  </DictationTarget>
                ) : (
                  <span className="min-w-0 flex-1 truncate font-semibold">{group.category}</span>
                )}
                <span className="flex-none rounded-full bg-paper-warm px-1.5 text-[11px] text-ink-ghost tabular-nums">
                  {group.notes.length}
                </span>
              </div>
              <div className={`category-body ${expanded ? 'expanded' : ''} ${moved ? 'no-fold' : ''}`}>
                <div className="category-body-inner">
                  <div className="pt-0.5 pl-3">
                    {list ?? (
                      <div className="px-3 py-1.5 text-[12px] text-ink-ghost">{t('main.category.emptyFolder')}</div>
                    )}
                  </div>
                </div>
              </div>
            </div>
          );
        })}

        {dnd.dragId ? (
          <div
            data-note-category=""
            data-testid="move-out-zone"
            className={`mt-2 rounded-xl border-2 border-dashed px-3 py-3 text-center text-[12px] ${
              dnd.target?.category === '' && !dnd.target.anchorId
                ? 'border-bamboo bg-bamboo-mist text-bamboo-ink'
                : 'border-paper-deep text-ink-ghost'
            }`}
          >
            {t('main.sort.moveOut')}
          </div>
        ) : null}

        {listUnread ? (
          <div className="flex flex-col items-center gap-1 px-4 pt-10 text-center text-[13px] text-ink-faint" role="alert" data-testid="list-unread">
            <div>{t('main.list.unreadable')}</div>
            <div className="text-[12px] text-ink-ghost">{translateBackendError(model.listError)}</div>
          </div>
        ) : null}

        {showEmpty ? (
          <div className="flex flex-col items-center gap-2 px-4 pt-10 text-center text-[13px] text-ink-ghost" data-testid="list-empty">
            {query.trim() ? <SearchIcon size={22} className="opacity-60" /> : null}
            {query.trim() ? t('main.search.noResults') : t('main.search.empty')}
          </div>
        ) : null}
      </div>

      {dnd.blocked ? (
        <div className="animate-status-fade rounded-lg bg-paper-warm px-2.5 py-1.5 text-[11.5px] text-ink-faint" role="status">
          {model.sortMode === 'modified' ? t('main.sort.blocked') : t('main.sort.searchBlocked')}
        </div>
      ) : null}

      {menu?.kind === 'note' ? (
        <PopupMenu at={menu.at} onClose={() => setMenu(null)}>
          {(close) => (
            <>
              <MenuButton
                disabled={model.exporting}
                onClick={() => {
                  close();
                  void model.exportNote(menu.id);
                }}
              >
                {t('noteMenu.export')}
              </MenuButton>
              <MenuButton
                danger
                onClick={() => {
                  close();
                  void model.removeNote(menu.id);
                }}
              >
                {t('noteMenu.delete')}
              </MenuButton>
            </>
          )}
        </PopupMenu>
      ) : null}

      {menu?.kind === 'category' ? (
        <PopupMenu at={menu.at} onClose={() => setMenu(null)} contentKey={menu.confirming}>
          {(close) =>
            menu.confirming ? (
              <div className="flex w-[200px] flex-col gap-1.5 p-1">
                <div className="px-1.5 py-1 text-[12px] text-ink">
                  {t('main.category.confirmDelete', { category: menu.name })}
                </div>
                <MenuButton
                  danger
                  onClick={() => {
                    close();
                    void model.removeCategory(menu.name);
                  }}
                >
                  {t('main.category.confirmDeleteAction')}
                </MenuButton>
                <MenuButton onClick={() => setMenu({ ...menu, confirming: false })}>{t('common.cancel')}</MenuButton>
              </div>
            ) : (
              <>
                <MenuButton
                  onClick={() => {
                    close();
                    setRenaming({ name: menu.name, value: menu.name });
                  }}
                >
                  {t('main.category.rename')}
                </MenuButton>
                <MenuButton danger onClick={() => setMenu({ ...menu, confirming: true })}>
                  {t('main.category.delete')}
                </MenuButton>
              </>
            )
          }
        </PopupMenu>
      ) : null}
    </aside>
  );
}

interface NoteRowProps {
  note: NoteMetadata;
  untitled: string;
  blankText: string;
  wordCountText: string;
  selected: boolean;
  /** Plays the enter animation: the note just arrived. */
  entering: boolean;
  onEntered: (id: string) => void;
  dragSource: boolean;
  dropPosition?: 'before' | 'after';
  handlers: RowDragHandlers;
  onSelect: (id: string) => void;
  onMenu: (id: string, at: Point) => void;
}

const NoteRow = memo(function NoteRow({
  note,
  untitled,
  blankText,
  wordCountText,
  selected,
  entering,
  onEntered,
  dragSource,
  dropPosition,
  handlers,
  onSelect,
  onMenu,
}: NoteRowProps) {
  const heading = noteDisplayTitle(note, untitled);
  const preview = cleanPreviewText(note.preview, note.title);
  return (
    <div
      role="button"
      tabIndex={0}
      data-note-id={note.id}
      data-note-category={note.category ?? ''}
      data-testid="note-row"
      data-selected={selected ? '' : undefined}
      data-drag-source={dragSource ? '' : undefined}
      data-drop-position={dropPosition}
      aria-current={selected ? 'true' : undefined}
      className={`note-row ${entering ? 'animate-note-enter' : ''} relative mb-1 cursor-pointer touch-none rounded-xl px-3 py-2 select-none ${
        selected
          ? 'bg-bamboo-mist shadow-[inset_0_0_0_1.5px_var(--color-bamboo)]'
          : 'hover:bg-paper-warm'
      }`}
      onMouseDown={(event) => handlers.onMouseDown(note, event)}
      onClickCapture={handlers.onClickCapture}
      onAnimationEnd={entering ? () => onEntered(note.id) : undefined}
      onClick={() => {
        if (!selected) onSelect(note.id);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && !selected) onSelect(note.id);
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(note.id, { x: event.clientX, y: event.clientY });
      }}
    >
      <div className="flex items-baseline gap-2">
        <span className="min-w-0 flex-1 truncate text-[13.5px] font-semibold text-ink">{heading}</span>
        <span className="flex-none font-mono text-[10.5px] text-ink-ghost">{dateLabel(note.updatedAt)}</span>
      </div>
      <div className="mt-0.5 line-clamp-2 text-[12px] leading-[1.55] break-words text-ink-faint">
        {preview || blankText}
      </div>
      <div className="mt-1 font-mono text-[10.5px] text-ink-ghost">
        {timeLabel(note.updatedAt)} · {wordCountText}
      </div>
    </div>
  );
});
