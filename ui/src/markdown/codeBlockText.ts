import { isValidElement, type ReactNode } from 'react';

/** The plain text of rendered code, as the copy button puts it on the clipboard. */
export function codeBlockText(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === 'boolean') return '';
  if (typeof node === 'string') return node;
  if (typeof node === 'number' || typeof node === 'bigint') return String(node);
  if (Array.isArray(node)) return node.map(codeBlockText).join('');
  if (isValidElement<{ children?: ReactNode }>(node)) return codeBlockText(node.props.children);
  if (typeof node === 'object' && Symbol.iterator in node) {
    return Array.from(node as Iterable<ReactNode>, codeBlockText).join('');
  }
  return '';
}
