import type { Blockquote, Root } from 'mdast';
import { visit } from 'unist-util-visit';

export const ALERT_KINDS = ['note', 'tip', 'important', 'warning', 'caution'] as const;
export type AlertKind = (typeof ALERT_KINDS)[number];

const marker = /^\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]/;

/** Turns GitHub-style "> [!NOTE]" quotes into alert blocks marked with `data-alert-type`. */
export function remarkAlerts() {
  return (tree: Root) => {
    visit(tree, 'blockquote', (node: Blockquote) => {
      const paragraph = node.children[0];
      if (!paragraph || paragraph.type !== 'paragraph') return;
      const first = paragraph.children[0];
      if (!first || first.type !== 'text') return;
      const match = marker.exec(first.value);
      if (!match) return;
      first.value = first.value.slice(match[0].length).replace(/^\s+/, '');
      if (first.value === '') {
        paragraph.children.shift();
        if (paragraph.children[0]?.type === 'break') paragraph.children.shift();
        if (paragraph.children.length === 0) node.children.shift();
      }
      const kind = match[1].toLowerCase();
      node.data = {
        ...node.data,
        hProperties: { ...(node.data?.hProperties ?? {}), dataAlertType: kind },
      };
    });
  };
}
