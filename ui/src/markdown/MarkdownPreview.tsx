import { memo, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import 'katex/dist/katex.min.css';
import './markdown.css';
import { PreviewBlock } from './PreviewBlocks';
import { usePreviewComponents } from './previewComponents';
import { renderMarkdownSync } from './syncRender';

export interface MarkdownPreviewProps {
  content: string;
  fontSize?: number;
  renderHtml?: boolean;
  imageBaseDir?: string;
  captureNoteId?: string;
  captureTitle?: string;
  captureContent?: string;
  captureExport?: { imagePath: string };
}

/**
 * The preview rendered in the page at once: for the static capture export and for pages that
 * cannot run the Markdown worker. The main window and the tiles use the worker-fed preview.
 */
function MarkdownPreviewView(props: MarkdownPreviewProps) {
  const { content, fontSize = 14, renderHtml = false } = props;
  const { t } = useTranslation();
  const { container, components } = usePreviewComponents(props);
  const empty = (content ?? '').trim() === '';
  // The capture properties follow every key typed; only a new text is parsed again, which on a
  // large note costs far more than a key's own work.
  const blocks = useMemo(() => (empty ? [] : renderMarkdownSync(content, renderHtml)), [content, renderHtml, empty]);
  const rendered = useMemo(() => {
    const seen = new Map<string, number>();
    return blocks.map((block) => {
      const count = seen.get(block.key) ?? 0;
      seen.set(block.key, count + 1);
      return <PreviewBlock key={`${block.key}~${count}`} nodes={block.nodes} components={components} />;
    });
  }, [blocks, components]);
  return (
    <div ref={container} className="font-body markdown-selectable" style={{ fontSize: `${fontSize}px` }}>
      {empty ? <p className="text-ink-ghost leading-[1.9]">{t('markdown.emptyHint')}</p> : rendered}
    </div>
  );
}

/** Re-renders only when one of its properties changes, so typing elsewhere does not re-parse. */
export const MarkdownPreview = memo(MarkdownPreviewView);

export default MarkdownPreview;
