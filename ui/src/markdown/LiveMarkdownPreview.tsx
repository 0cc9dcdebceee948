import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import './markdown.css';
import type { MarkdownPreviewProps } from './MarkdownPreview';
import { PlainText, PreviewBlock } from './PreviewBlocks';
import { usePreviewComponents } from './previewComponents';
import type { WorkerLike } from './protocol';
import { MarkdownRenderClient, type PreviewChannel, type PreviewState } from './renderClient';

let sharedClient: MarkdownRenderClient | null = null;

function renderClient(): MarkdownRenderClient {
  sharedClient ??= new MarkdownRenderClient(
    () => new Worker(new URL('./markdown.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike,
  );
  return sharedClient;
}

let katexStylesheet: Promise<unknown> | null = null;

/** Blocks mounted per step: a large note appears screen by screen instead of in one long commit. */
const MOUNT_STEP = 300;
const MOUNT_PAUSE_MS = 16;
/**
 * Of text still to be rendered, only this much is shown as written: laying out megabytes of text
 * again at each step would hold the page far longer than the rendering it waits for.
 */
const PENDING_TEXT_CHARS = 20_000;

const WAITING: PreviewState = { status: 'waiting', text: '', items: [], math: false, limited: false };

/**
 * The preview as the main window and the tiles show it: parsed in the page's Markdown worker, so
 * no note keeps the page from answering. Until the worker answers the note shows as its plain
 * text; a note too costly to render stays so, with a quiet notice.
 */
function LiveMarkdownPreviewView({
  content,
  fontSize = 14,
  renderHtml = false,
  imageBaseDir,
  captureNoteId,
  captureTitle,
  captureContent,
  captureExport,
}: MarkdownPreviewProps) {
  const { t } = useTranslation();
  const { container, components } = usePreviewComponents(imageBaseDir, {
    renderHtml,
    captureNoteId,
    captureTitle,
    captureContent,
    captureExport,
  });
  const empty = (content ?? '').trim() === '';
  const [state, setState] = useState<PreviewState>(WAITING);
  const channel = useRef<PreviewChannel | null>(null);
  const [limit, setLimit] = useState(MOUNT_STEP);

  useEffect(() => {
    const opened = renderClient().open(setState);
    channel.current = opened;
    return () => {
      opened.close();
      channel.current = null;
    };
  }, []);

  useEffect(() => {
    if (!empty) channel.current?.render(content, renderHtml);
  }, [content, renderHtml, empty]);

  useEffect(() => {
    if (state.math) katexStylesheet ??= import('katex/dist/katex.min.css');
  }, [state.math]);

  const rendering = state.status === 'partial' || state.status === 'done';
  useEffect(() => {
    if (!rendering) setLimit(MOUNT_STEP);
  }, [rendering]);
  const total = state.items.length;
  useEffect(() => {
    if (!rendering || limit >= total) return;
    const timer = setTimeout(() => setLimit((value) => value + MOUNT_STEP), MOUNT_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [rendering, limit, total]);

  const children = useMemo(() => {
    const shown: ReactNode[] = [];
    const { items, text } = state;
    // Whole plain text (nothing rendered yet, or for good) is shown in full; gaps of a rendering in
    // progress only in part.
    const pendingEnd = (start: number, end: number) =>
      state.status === 'partial' ? Math.min(end, start + PENDING_TEXT_CHARS) : end;
    const count = Math.min(items.length, limit);
    for (let i = 0; i < count; i += 1) {
      const item = items[i];
      shown.push(
        item.type === 'block' ? (
          <PreviewBlock key={item.reactKey} nodes={item.nodes} components={components} />
        ) : (
          <PlainText key={item.reactKey} text={text.slice(item.start, pendingEnd(item.start, item.end))} />
        ),
      );
    }
    if (count < items.length) {
      const from = items[count].start;
      shown.push(<PlainText key={`plain:${from}`} text={text.slice(from, Math.min(text.length, from + PENDING_TEXT_CHARS))} />);
    }
    return shown;
  }, [state, limit, components]);

  const status = empty ? 'empty' : state.status;
  return (
    <>
      {!empty && state.limited ? (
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
        {empty ? <p className="text-ink-ghost leading-[1.9]">{t('markdown.emptyHint')}</p> : children}
      </div>
    </>
  );
}

export const LiveMarkdownPreview = memo(LiveMarkdownPreviewView);

export default LiveMarkdownPreview;
