// How the preview shows each element of the rendered tree: shared by the worker-fed preview and
// the synchronous one, so both render a note alike.
import {
  Suspense,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type InputHTMLAttributes,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { useTranslation } from 'react-i18next';
import type { Components } from 'react-markdown';
import { AlertIcon } from './AlertIcon';
import { codeBlockText } from './codeBlockText';
import { ALERT_KINDS, type AlertKind } from './remarkAlerts';
import { assetUrl, openExternalUrl, writeClipboardText } from './shellServices';
import { LazyCaptureViewer } from './captureViewer';
import { captureNoteIdFromPath, isCaptureExportImage, linkAction, resolvePreviewImageSrc } from './urls';

export interface RenderHolder {
  renderHtml: boolean;
  captureNoteId?: string;
  captureTitle?: string;
  captureContent?: string;
  captureExport?: { imagePath: string };
}

type HastNode = { properties?: Record<string, unknown> } | undefined;

function alertKindOf(props: Record<string, unknown>, node: HastNode): AlertKind | null {
  const value = props['data-alert-type'] ?? props.dataAlertType ?? node?.properties?.dataAlertType;
  const kind = typeof value === 'string' ? value.toLowerCase() : '';
  return (ALERT_KINDS as readonly string[]).includes(kind) ? (kind as AlertKind) : null;
}

function MarkdownBlockquote({ node, children, ...rest }: { node?: HastNode; children?: ReactNode } & Record<string, unknown>) {
  const { t } = useTranslation();
  const kind = alertKindOf(rest, node);
  if (!kind) {
    return (
      <blockquote className="markdown-quote my-3 rounded-r-lg border-l-[3px] border-bamboo/50 bg-bamboo-mist/50 py-1.5 pr-3 pl-4 leading-[1.85] text-ink-soft">
        {children}
      </blockquote>
    );
  }
  return (
    <div className={`markdown-alert markdown-alert-${kind}`} role="note" data-alert-type={kind}>
      <p className="markdown-alert-title">
        <AlertIcon kind={kind} />
        {t(`markdown.alert.${kind}`, { defaultValue: kind.toUpperCase() })}
      </p>
      {children}
    </div>
  );
}

function languageOf(children: ReactNode): string | null {
  const first = Array.isArray(children) ? children[0] : children;
  const className =
    first && typeof first === 'object' && 'props' in first
      ? (first.props as { className?: unknown }).className
      : undefined;
  if (typeof className !== 'string') return null;
  const match = /(?:^|\s)language-(\S+)/.exec(className);
  return match ? match[1] : null;
}

function MarkdownCodeBlock({ children }: { children?: ReactNode }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const language = languageOf(children);
  const copy = async () => {
    try {
      await writeClipboardText(codeBlockText(children));
    } catch {
      return;
    }
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), 1500);
  };
  return (
    <div className="markdown-code-block group relative my-3">
      {language ? (
        <span className="pointer-events-none absolute top-2 left-4 select-none font-mono text-[10px] tracking-wider text-ink-ghost uppercase">
          {language}
        </span>
      ) : null}
      <button
        type="button"
        className="markdown-copy-button absolute top-1.5 right-2 rounded-md border border-paper-deep bg-cloud/90 px-2 py-0.5 text-[11px] text-ink-faint opacity-0 transition-opacity group-hover:opacity-100 hover:text-bamboo-ink focus-visible:opacity-100"
        onClick={() => void copy()}
      >
        {copied ? t('markdown.copied') : t('markdown.copy')}
      </button>
      {/* A long line scrolls sideways, in a tile or a narrow split; the keyboard reaches it to scroll. */}
      <pre
        tabIndex={0}
        className={`markdown-code-scroll overflow-x-auto rounded-xl bg-paper-warm/80 px-4 pb-3 ${language ? 'pt-8' : 'pt-3'}`}
      >
        {children}
      </pre>
    </div>
  );
}

/** Sent to the preview's element for an anchor whose target is not mounted (yet). */
export const ANCHOR_MISSING_EVENT = 'markdown-anchor-missing';

export function scrollToAnchor(container: HTMLElement | null, id: string, announce = true) {
  const escaped = typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(id) : id;
  const target =
    container?.querySelector<HTMLElement>(`[id="${escaped}"]`) ?? document.getElementById(id);
  if (target) target.scrollIntoView({ behavior: 'smooth', block: 'start' });
  // A long preview mounts its text as the reader nears it: it may hold the target further down.
  else if (announce) container?.dispatchEvent(new CustomEvent(ANCHOR_MISSING_EVENT, { detail: id }));
}

/** A task item's box: shown, not edited here, and named for assistive technology. */
function TaskCheckbox(props: InputHTMLAttributes<HTMLInputElement>) {
  const { t } = useTranslation();
  return <input {...props} disabled aria-label={t('markdown.task')} className="markdown-task-checkbox" />;
}

/** The last part of a picture's address, which names it to the reader. */
function pictureName(src: string): string {
  const path = src.split(/[?#]/, 1)[0];
  const name = path.slice(path.lastIndexOf('/') + 1);
  try {
    return decodeURIComponent(name) || src;
  } catch {
    return name || src;
  }
}

/**
 * A picture of the note; one that cannot be shown (missing, or refused by the shell as a picture
 * the page must not decode) is shown by its name in its place, so the note still reads whole.
 */
function PreviewImage({
  src,
  resolved,
  alt,
  rest,
}: {
  src: string;
  resolved: string;
  alt: string;
  rest: Record<string, unknown>;
}) {
  const { t } = useTranslation();
  const [failed, setFailed] = useState<string | null>(null);
  if (failed !== null && failed === resolved) {
    const name = pictureName(src);
    const label = t('markdown.brokenImage', { name, defaultValue: `图片无法显示：${name}` });
    return (
      <span role="img" aria-label={label} title={label} className="markdown-img-broken">
        <span aria-hidden="true">🖼</span> {alt || name}
      </span>
    );
  }
  return (
    <img
      {...rest}
      src={resolved || undefined}
      alt={alt}
      loading="lazy"
      onError={() => setFailed(resolved)}
      className="markdown-img mx-auto my-2 block h-auto max-w-full rounded-lg"
    />
  );
}

export function buildComponents(
  imageBaseDir: string | undefined,
  holder: RefObject<RenderHolder>,
  container: RefObject<HTMLDivElement | null>,
): Components {
  const heading =
    (Tag: 'h1' | 'h2' | 'h3' | 'h4', className: string) =>
    ({ node: _node, ...props }: ComponentPropsWithoutRef<'h1'> & { node?: unknown }) => (
      <Tag {...props} className={className} />
    );

  const PlainImage = ({ src, alt, rest }: { src: string; alt: string; rest: Record<string, unknown> }) => (
    <PreviewImage src={src} resolved={resolvePreviewImageSrc(src, imageBaseDir, assetUrl)} alt={alt} rest={rest} />
  );

  return {
    h1: heading('h1', 'font-display mt-6 mb-4 text-[1.57em] font-bold tracking-wide text-ink'),
    h2: heading('h2', 'font-display mt-7 mb-3 text-[1.21em] font-bold text-ink'),
    h3: heading('h3', 'font-display mt-5 mb-2 text-[1.07em] font-bold text-ink'),
    h4: heading('h4', 'font-display mt-4 mb-2 text-[1em] font-semibold text-ink'),
    p: ({ node: _node, ...props }) => <p {...props} className="my-2 leading-[1.9] text-ink-soft" />,
    li: ({ node: _node, className, ...props }) => (
      <li
        {...props}
        className={`leading-[1.9] text-ink-soft ${className?.includes('task-list-item') ? 'task-list-item list-none' : ''}`}
      />
    ),
    strong: ({ node: _node, ...props }) => <strong {...props} className="font-semibold text-ink" />,
    em: ({ node: _node, ...props }) => <em {...props} className="markdown-em" />,
    ul: ({ node: _node, className, ...props }) => (
      <ul
        {...props}
        className={
          // A list holding task items keeps its markers for its plain items; only task items drop them.
          className?.includes('contains-task-list')
            ? 'contains-task-list markdown-ul my-2 list-outside list-disc pl-4'
            : 'markdown-ul my-2 list-outside list-disc pl-4'
        }
      />
    ),
    ol: ({ node: _node, className, ...props }) => (
      <ol
        {...props}
        className={
          className?.includes('contains-task-list')
            ? 'contains-task-list markdown-ol my-2 list-outside list-decimal pl-4'
            : 'markdown-ol my-2 list-outside list-decimal pl-4'
        }
      />
    ),
    input: ({ node: _node, ...props }) => <TaskCheckbox {...props} />,
    hr: () => <hr className="markdown-hr" />,
    blockquote: MarkdownBlockquote as Components['blockquote'],
    code: ({ node: _node, className, children, ...props }) => {
      const text = codeBlockText(children);
      const block = (className ?? '').startsWith('language-') || text.includes('\n');
      return block ? (
        <code {...props} className={`${className ?? ''} block font-mono text-[0.85em] leading-[1.8] whitespace-pre`}>
          {children}
        </code>
      ) : (
        <code
          {...props}
          className="rounded bg-paper-warm px-1 py-px font-mono text-[0.85em] text-bamboo-ink"
        >
          {children}
        </code>
      );
    },
    pre: ({ children }) => <MarkdownCodeBlock>{children}</MarkdownCodeBlock>,
    a: ({ node: _node, href, children, ...props }) => (
      <a
        {...props}
        href={href}
        className="text-bamboo-ink underline underline-offset-2"
        onClick={(event: MouseEvent<HTMLAnchorElement>) => {
          event.preventDefault();
          const action = linkAction(href);
          if (action.kind === 'external') void openExternalUrl(action.url).catch(() => undefined);
          else if (action.kind === 'anchor') scrollToAnchor(container.current, action.id);
        }}
      >
        {children}
      </a>
    ),
    table: ({ node: _node, ...props }) => (
      <div className="markdown-table my-3 overflow-x-auto">
        <table {...props} className="w-full border-collapse text-[0.93em]" />
      </div>
    ),
    th: ({ node: _node, ...props }) => (
      <th
        {...props}
        className="border border-paper-deep bg-paper-warm px-3 py-1.5 text-left text-[0.85em] font-semibold text-ink"
      />
    ),
    td: ({ node: _node, ...props }) => (
      <td {...props} className="border border-paper-deep px-3 py-1.5 text-ink-soft" />
    ),
    img: ({ node: _node, src, alt, ...rest }) => {
      const source = typeof src === 'string' ? src : '';
      const current = holder.current;
      if (current.captureExport && isCaptureExportImage(source, current.captureExport.imagePath)) {
        return <span data-capture-html-image="" />;
      }
      const plain = <PlainImage src={source} alt={alt ?? ''} rest={rest} />;
      if (current.captureExport) return plain;
      const captureId = captureNoteIdFromPath(source);
      if (!captureId || !LazyCaptureViewer) return plain;
      const own = captureId === current.captureNoteId;
      return (
        <Suspense key={source} fallback={plain}>
          <LazyCaptureViewer
            noteId={captureId}
            imagePath={source}
            fallback={plain}
            bodyFormat="markdown"
            renderHtml={current.renderHtml}
            title={own ? current.captureTitle : undefined}
            content={own ? current.captureContent : undefined}
          />
        </Suspense>
      );
    },
  };
}

/**
 * The renderers of one preview and the element they scroll within. The note's capture properties
 * are read at render time, so a change of the note's text does not rebuild the renderers (which
 * would remount a capture viewer).
 */
export function usePreviewComponents({
  imageBaseDir,
  renderHtml = false,
  captureNoteId,
  captureTitle,
  captureContent,
  captureExport,
}: Partial<RenderHolder> & { imageBaseDir?: string }) {
  const current: RenderHolder = { renderHtml, captureNoteId, captureTitle, captureContent, captureExport };
  const container = useRef<HTMLDivElement | null>(null);
  const holder = useRef<RenderHolder>(current);
  holder.current = current;
  const components = useMemo(() => buildComponents(imageBaseDir, holder, container), [imageBaseDir]);
  return { container, components };
}
