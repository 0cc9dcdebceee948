import { Suspense, lazy } from 'react';
import type { MarkdownPreviewProps } from './MarkdownPreview';

// Where workers run, the preview parses in one; the Markdown libraries then never load in the page.
const Preview = lazy(() => (typeof Worker === 'function' ? import('./LiveMarkdownPreview') : import('./MarkdownPreview')));

/** The preview, loaded only when it is first shown. */
export function LazyMarkdownPreview(props: MarkdownPreviewProps) {
  return (
    <Suspense fallback={null}>
      <Preview {...props} />
    </Suspense>
  );
}

export type { MarkdownPreviewProps };
export default LazyMarkdownPreview;
