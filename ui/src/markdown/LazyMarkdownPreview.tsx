import { Suspense, lazy } from 'react';
import type { MarkdownPreviewProps } from './MarkdownPreview';

const Preview = lazy(() => import('./MarkdownPreview'));

/** The preview, with the Markdown and KaTeX libraries loaded only when it is first shown. */
export function LazyMarkdownPreview(props: MarkdownPreviewProps) {
  return (
    <Suspense fallback={null}>
      <Preview {...props} />
    </Suspense>
  );
}

export type { MarkdownPreviewProps };
export default LazyMarkdownPreview;
