import { useEffect, useRef, type RefObject } from 'react';
import { buildScrollMap, mapScrollOffset, splitMarkdownBlocks, type ScrollMap } from './splitScroll';
import { elementOf, isSurface, type SurfaceTextBox, type TextBox } from '../note-editor/textBox';

const MIRRORED_STYLES = [
  'boxSizing',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'letterSpacing',
  'lineHeight',
  'wordSpacing',
  'wordBreak',
  'overflowWrap',
  'whiteSpace',
  'tabSize',
  'textIndent',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'borderStyle',
] as const;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Top of each Markdown block inside the text box, measured on an off-screen copy of it. Only the
 * first `count` blocks are measured: the map pairs blocks by their number, and a long note's
 * preview holds only its first screens, so the copy need not lay out the rest of the text.
 */
export async function measureEditorBlocks(
  box: HTMLTextAreaElement,
  text: string,
  cancelled: () => boolean,
  count = Infinity,
) {
  const blocks = splitMarkdownBlocks(text);
  const measured = blocks.slice(0, count);
  const starts = new Set(measured.map((block) => block.start));
  // A marker's place depends only on the text before it.
  const lastLine = measured.length > 0 ? measured[measured.length - 1].start : -1;
  const style = getComputedStyle(box);
  const mirror = document.createElement('div');
  for (const key of MIRRORED_STYLES) mirror.style[key] = style[key];
  mirror.style.position = 'absolute';
  mirror.style.left = '-99999px';
  mirror.style.top = '0';
  mirror.style.visibility = 'hidden';
  mirror.style.width = `${box.clientWidth + parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth)}px`;
  mirror.style.whiteSpace = 'pre-wrap';
  mirror.style.overflowWrap = 'break-word';
  const markers: HTMLElement[] = [];
  const lines = text.split('\n');
  const lineCount = measured.length < blocks.length ? lastLine + 1 : lines.length;
  for (let index = 0; index < lineCount; index += 1) {
    if (starts.has(index)) {
      const marker = document.createElement('span');
      markers.push(marker);
      mirror.appendChild(marker);
    }
    mirror.appendChild(document.createTextNode(index < lines.length - 1 ? `${lines[index]}\n` : lines[index]));
    if (index > 0 && index % 500 === 0) {
      await nextFrame();
      if (cancelled()) return null;
    }
  }
  document.body.appendChild(mirror);
  try {
    const paddingTop = parseFloat(style.paddingTop) || 0;
    const top = mirror.getBoundingClientRect().top;
    const offsets: number[] = [];
    for (let index = 0; index < markers.length; index += 1) {
      offsets.push(Math.max(0, markers[index].getBoundingClientRect().top - top - paddingTop));
      if (index > 0 && index % 64 === 0) {
        await nextFrame();
        if (cancelled()) return null;
      }
    }
    return offsets;
  } finally {
    mirror.remove();
  }
}

/**
 * Top of each Markdown block in the note editor, from the editor's own line heights: lines not
 * drawn yet have an estimated height, which is enough to follow a scroll.
 */
export function measureEngineBlocks(box: SurfaceTextBox & { lineTop(line: number): number }, text: string, count = Infinity) {
  return splitMarkdownBlocks(text)
    .slice(0, count)
    .map((block) => Math.max(0, box.lineTop(block.start)));
}

function measurePreviewBlocks(scroller: HTMLElement): number[] {
  const root = scroller.querySelector('.font-body');
  if (!root) return [];
  const scrollerTop = scroller.getBoundingClientRect().top;
  const border = parseFloat(getComputedStyle(scroller).borderTopWidth) || 0;
  return Array.from(root.children, (child, index) => {
    (child as HTMLElement).dataset.blockIndex = String(index);
    return Math.max(0, scroller.scrollTop + child.getBoundingClientRect().top - scrollerTop - border);
  });
}

const maxScroll = (element: { scrollHeight: number; clientHeight: number }) => Math.max(0, element.scrollHeight - element.clientHeight);

/** Keeps the editor and the preview of split mode scrolled to the same block. */
export function useSplitScroll({
  enabled,
  editor,
  preview,
  workArea,
  text,
  selectionKey,
  layoutKey,
}: {
  enabled: boolean;
  editor: RefObject<TextBox | null>;
  preview: RefObject<HTMLDivElement | null>;
  workArea: RefObject<HTMLDivElement | null>;
  text: string;
  selectionKey: string | null;
  layoutKey: string;
}) {
  const maps = useRef<{ toPreview: ScrollMap; toEditor: ScrollMap } | null>(null);
  const build = useRef(0);
  const timer = useRef<number | undefined>(undefined);
  const lastSelection = useRef<string | null>(null);
  const textRef = useRef(text);
  textRef.current = text;

  const schedule = useRef((delay: number) => {
    window.clearTimeout(timer.current);
    maps.current = null;
    const ticket = ++build.current;
    timer.current = window.setTimeout(() => {
      requestAnimationFrame(async () => {
        const box = editor.current;
        const scroller = preview.current;
        if (!box || !scroller || ticket !== build.current) return;
        const shownBlocks = scroller.querySelector('.font-body')?.children.length ?? 0;
        const sources = isSurface(box) && box.lineTop
          ? measureEngineBlocks(box as Parameters<typeof measureEngineBlocks>[0], textRef.current, shownBlocks)
          : await measureEditorBlocks(box as HTMLTextAreaElement, textRef.current, () => ticket !== build.current, shownBlocks);
        if (!sources || ticket !== build.current) return;
        const targets = measurePreviewBlocks(scroller);
        const editorMax = maxScroll(box);
        const previewMax = maxScroll(scroller);
        maps.current = {
          toPreview: buildScrollMap(sources, targets, editorMax, previewMax),
          toEditor: buildScrollMap(targets, sources, previewMax, editorMax),
        };
      });
    }, delay);
  });

  useEffect(() => {
    if (!enabled) {
      maps.current = null;
      build.current += 1;
      return;
    }
    const selectionChanged = lastSelection.current !== selectionKey;
    lastSelection.current = selectionKey;
    schedule.current(selectionChanged ? 0 : 250);
  }, [enabled, text, selectionKey, layoutKey]);

  useEffect(() => {
    if (!enabled) return;
    const onResize = () => schedule.current(120);
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', onResize);
      return () => window.removeEventListener('resize', onResize);
    }
    const observer = new ResizeObserver(onResize);
    const box = editor.current;
    for (const element of [workArea.current, box && elementOf(box), preview.current, preview.current?.querySelector('.font-body')]) {
      if (element) observer.observe(element);
    }
    return () => observer.disconnect();
  }, [enabled, editor, preview, workArea, selectionKey]);

  useEffect(() => {
    const box = editor.current;
    const scroller = preview.current;
    if (!enabled || !box || !scroller) return;
    let leader: 'editor' | 'preview' | null = null;
    let frame: number | undefined;
    let release: number | undefined;
    const follow = (from: 'editor' | 'preview') => {
      if (!maps.current) return;
      if (leader && leader !== from) return;
      leader = from;
      if (frame !== undefined) return;
      frame = requestAnimationFrame(() => {
        frame = undefined;
        const current = maps.current;
        if (!current) return;
        if (from === 'editor') scroller.scrollTop = mapScrollOffset(current.toPreview, box.scrollTop);
        else box.scrollTop = mapScrollOffset(current.toEditor, scroller.scrollTop);
        if (release !== undefined) cancelAnimationFrame(release);
        release = requestAnimationFrame(() => {
          release = requestAnimationFrame(() => {
            release = undefined;
            leader = null;
          });
        });
      });
    };
    const onEditor = () => follow('editor');
    const onPreview = () => follow('preview');
    box.addEventListener('scroll', onEditor, { passive: true });
    scroller.addEventListener('scroll', onPreview, { passive: true });
    return () => {
      box.removeEventListener('scroll', onEditor);
      scroller.removeEventListener('scroll', onPreview);
      if (frame !== undefined) cancelAnimationFrame(frame);
      if (release !== undefined) cancelAnimationFrame(release);
    };
  }, [enabled, editor, preview, selectionKey]);

  useEffect(() => () => window.clearTimeout(timer.current), []);
}
