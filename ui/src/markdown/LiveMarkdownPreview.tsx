import type { RootContent } from 'hast';
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
// With the preview's own chunk: a formula painted before its styles shows twice, once as broken text.
import 'katex/dist/katex.min.css';
import './markdown.css';
import type { MarkdownPreviewProps } from './MarkdownPreview';
import { PlainText, PreviewBlock } from './PreviewBlocks';
import { ANCHOR_MISSING_EVENT, scrollToAnchor, usePreviewComponents } from './previewComponents';
import { poolSize } from './pool';
import type { WorkerLike } from './protocol';
import { isEditOf, MarkdownRenderClient, type PreviewChannel, type PreviewState } from './renderClient';

let sharedClient: MarkdownRenderClient | null = null;

/**
 * Whether a long note's pieces are shared by a pool of workers. Off: on the 5 MB note in split mode
 * the pool brings the whole preview in about 13 s where one worker takes 24 s, and the first screen
 * no sooner, but keys typed meanwhile take a median 166 ms to show instead of 36 ms. Typing comes
 * first.
 */
export const previewPool = { shareLongNotes: false };

function renderClient(): MarkdownRenderClient {
  sharedClient ??= new MarkdownRenderClient(
    () => new Worker(new URL('./markdown.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike,
    undefined,
    undefined,
    previewPool.shareLongNotes ? poolSize(globalThis.navigator?.hardwareConcurrency) : 1,
  );
  return sharedClient;
}

/**
 * Text mounted first, in characters of the note: some screens' worth. Laying out a rendered block
 * costs the page far more than parsing it costs the worker, and each commit to a long preview lays
 * out again what it holds, so the rest is mounted as the reader nears it.
 */
export const FIRST_MOUNT_CHARS = 50_000;
/** Text mounted more each time the end of what is mounted comes near the view. */
export const MOUNT_STEP_CHARS = 60_000;
/**
 * Pieces are rendered this far past what is mounted, and no further: the next stretch is ready
 * when the reader comes near it, and a long note costs no work for text nobody looks at (after an
 * edit, only the pieces that changed within it are parsed again).
 */
export const RENDER_AHEAD_CHARS = MOUNT_STEP_CHARS;
/** How near (beyond the view, in its own height) the end of what is mounted must come. */
const MOUNT_AHEAD = '150% 0px';
/** Where the page cannot tell what is in view, the rest is mounted a step at a time. */
const MOUNT_PAUSE_MS = 16;
/**
 * Of text still to be rendered, or past what is mounted, only this much is shown as written:
 * laying out megabytes of text would hold the page far longer than the rendering it waits for.
 */
const PENDING_TEXT_CHARS = 20_000;

function holdsId(nodes: RootContent[], id: string): boolean {
  for (const node of nodes) {
    if (node.type !== 'element') continue;
    if (node.properties.id === id || holdsId(node.children, id)) return true;
  }
  return false;
}

function scrollerOf(element: HTMLElement): Element | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

const WAITING: PreviewState = { status: 'waiting', text: '', items: [], math: false, limited: false };

/**
 * The preview as the main window and the tiles show it: parsed in the page's Markdown worker, so
 * no note keeps the page from answering. Until the worker answers the note shows as its plain
 * text; a note too costly to render stays so, with a quiet notice.
 */
function LiveMarkdownPreviewView(props: MarkdownPreviewProps) {
  const { content, fontSize = 14, renderHtml = false } = props;
  const { t } = useTranslation();
  const { container, components } = usePreviewComponents(props);
  const empty = (content ?? '').trim() === '';
  const [state, setState] = useState<PreviewState>(WAITING);
  const channel = useRef<PreviewChannel | null>(null);
  const [budget, setBudget] = useState(FIRST_MOUNT_CHARS);
  const tail = useRef<HTMLDivElement | null>(null);
  const lastContent = useRef(content);

  // Another note starts from its top again; an edit keeps what the reader has scrolled to.
  if (content !== lastContent.current) {
    if (!isEditOf(lastContent.current, content) && budget !== FIRST_MOUNT_CHARS) setBudget(FIRST_MOUNT_CHARS);
    lastContent.current = content;
  }

  useEffect(() => {
    const opened = renderClient().open(setState);
    channel.current = opened;
    return () => {
      opened.close();
      channel.current = null;
    };
  }, []);

  // A link to a heading in text not rendered yet has the whole text rendered to find it.
  const [seeking, setSeeking] = useState<string | null>(null);
  const upTo = seeking !== null ? Infinity : budget + RENDER_AHEAD_CHARS;
  useEffect(() => {
    if (!empty) channel.current?.render(content, renderHtml, upTo);
  }, [content, renderHtml, empty, upTo]);

  // What was rendered before the text went empty is not shown for the text given after it (a new
  // note's first paste would show the last note's rendering until its own came); the same text
  // given back keeps it, as the worker is not asked again for it.
  const keptAtEmpty = useRef<PreviewState | null>(null);
  if (empty) keptAtEmpty.current = state;
  const shownState = !empty && state === keptAtEmpty.current && state.text !== content ? WAITING : state;
  const { items, text, status: shownStatus } = shownState;
  const children = useMemo(() => {
    const shown: ReactNode[] = [];
    // Gaps of a rendering in progress are shown as written only in part.
    const pendingEnd = (start: number, end: number) =>
      shownStatus === 'partial' ? Math.min(end, start + PENDING_TEXT_CHARS) : end;
    let left = budget;
    let next = text.length;
    for (const item of items) {
      if (left <= 0) {
        next = item.start;
        break;
      }
      if (item.type === 'block') {
        shown.push(<PreviewBlock key={item.reactKey} nodes={item.nodes} components={components} />);
        left -= item.end - item.start;
        continue;
      }
      const shownEnd = pendingEnd(item.start, item.end);
      const end = Math.min(shownEnd, item.start + left);
      shown.push(<PlainText key={item.reactKey} text={text.slice(item.start, end)} />);
      left -= end - item.start;
      if (end < shownEnd) {
        next = end;
        break;
      }
    }
    const more = next < text.length;
    if (more) {
      shown.push(
        <div key={`more:${next}`} ref={tail} className="markdown-plain" data-plain="" data-more="">
          {text.slice(next, Math.min(text.length, next + PENDING_TEXT_CHARS))}
        </div>,
      );
    }
    return { shown, more };
  }, [items, text, shownStatus, budget, components]);

  // The end of what is mounted coming near the view mounts the next stretch.
  const more = children.more;
  useEffect(() => {
    if (!more) return;
    const grow = () => setBudget((value) => value + MOUNT_STEP_CHARS);
    if (typeof IntersectionObserver === 'undefined') {
      const timer = setTimeout(grow, MOUNT_PAUSE_MS);
      return () => clearTimeout(timer);
    }
    const element = tail.current;
    if (!element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) grow();
      },
      // The margin reaches past the view only when measured against the element that scrolls.
      { root: scrollerOf(element), rootMargin: MOUNT_AHEAD },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [more, children]);

  // A link to a heading not mounted yet mounts the text up to it, then scrolls there.
  const [anchor, setAnchor] = useState<string | null>(null);
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const onMissing = (event: Event) => setSeeking((event as CustomEvent<string>).detail);
    element.addEventListener(ANCHOR_MISSING_EVENT, onMissing);
    return () => element.removeEventListener(ANCHOR_MISSING_EVENT, onMissing);
  }, [container]);
  useEffect(() => {
    if (seeking === null) return;
    const target = items.find((item) => item.type === 'block' && holdsId(item.nodes, seeking));
    if (target) {
      setSeeking(null);
      setBudget((value) => Math.max(value, target.end));
      setAnchor(seeking);
    } else if (shownStatus === 'done' || shownStatus === 'failed') {
      // Rendered as far as asked and still not there: the heading does not exist.
      if (!items.some((item) => item.type === 'plain') || shownStatus === 'failed') setSeeking(null);
    }
  }, [seeking, items, shownStatus]);
  useEffect(() => {
    if (anchor === null) return;
    setAnchor(null);
    scrollToAnchor(container.current, anchor, false);
  }, [anchor, children, container]);

  const status = empty ? 'empty' : shownState.status;
  return (
    <>
      {!empty && shownState.limited ? (
        <p className="markdown-preview-notice" role="status" data-testid="preview-notice">
          {t('markdown.plainNotice')}
        </p>
      ) : null}
      <div
        ref={container}
        className="font-body markdown-selectable"
        style={{ fontSize: `${fontSize}px` }}
        data-render-state={status}
      >
        {empty ? <p className="text-ink-ghost leading-[1.9]">{t('markdown.emptyHint')}</p> : children.shown}
      </div>
    </>
  );
}

export const LiveMarkdownPreview = memo(LiveMarkdownPreviewView);

export default LiveMarkdownPreview;
