// Rendered blocks to React elements, block by block: a block whose nodes are unchanged is not
// rendered again.
import type { Root, RootContent } from 'hast';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import { memo } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import type { Components } from 'react-markdown';

export function renderNodes(nodes: RootContent[], components: Components) {
  const root: Root = { type: 'root', children: nodes };
  return toJsxRuntime(root, {
    Fragment,
    components: components as never,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
}

/** One piece's blocks; they land as direct children of the preview's root element. */
export const PreviewBlock = memo(function PreviewBlock({
  nodes,
  components,
}: {
  nodes: RootContent[];
  components: Components;
}) {
  return renderNodes(nodes, components);
});

/** Text shown as written, until (or instead of) its rendering. */
export const PlainText = memo(function PlainText({ text }: { text: string }) {
  return (
    <div className="markdown-plain" data-plain="">
      {text}
    </div>
  );
});
