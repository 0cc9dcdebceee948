// Where the caret of a text field stands on the screen: a hidden mirror of the field lays out the
// text before the caret, and a marker after it gives the position.

import { isSurface, type SurfaceTextBox } from '../note-editor/textBox';

export interface CaretAnchor {
  left: number;
  top: number;
  bottom: number;
}

const copied = [
  'font-family',
  'font-size',
  'font-weight',
  'font-style',
  'font-variant',
  'font-stretch',
  'letter-spacing',
  'word-spacing',
  'line-height',
  'text-indent',
  'text-align',
  'text-transform',
  'direction',
  'tab-size',
  'padding-top',
  'padding-right',
  'padding-bottom',
  'padding-left',
  'border-top-width',
  'border-right-width',
  'border-bottom-width',
  'border-left-width',
  'box-sizing',
];

function lineHeightOf(style: CSSStyleDeclaration): number {
  const line = parseFloat(style.lineHeight);
  if (Number.isFinite(line) && line > 0) return line;
  const font = parseFloat(style.fontSize);
  return 1.2 * (Number.isFinite(font) && font > 0 ? font : 16);
}

export function caretAnchor(
  field: HTMLInputElement | HTMLTextAreaElement | SurfaceTextBox,
  offset: number,
  point: { x: number; y: number },
): CaretAnchor {
  if (isSurface(field)) return surfaceCaretAnchor(field, offset, point);
  const style = window.getComputedStyle(field);
  const rect = field.getBoundingClientRect();
  const singleLine = field instanceof HTMLInputElement;
  const mirror = document.createElement('div');
  mirror.setAttribute('aria-hidden', 'true');
  const m = mirror.style;
  for (const name of copied) m.setProperty(name, style.getPropertyValue(name));
  m.position = 'fixed';
  m.left = '0';
  m.top = '0';
  m.visibility = 'hidden';
  m.overflow = 'hidden';
  m.borderStyle = 'solid';
  m.borderColor = 'transparent';
  m.width = `${field.clientWidth + (parseFloat(style.borderLeftWidth) || 0) + (parseFloat(style.borderRightWidth) || 0)}px`;
  m.boxSizing = 'border-box';
  const wraps = !singleLine && style.whiteSpace !== 'nowrap' && field.getAttribute('wrap') !== 'off';
  m.whiteSpace = wraps ? 'pre-wrap' : 'pre';
  m.overflowWrap = wraps ? 'break-word' : 'normal';
  if (singleLine) {
    const content = field.clientHeight - (parseFloat(style.paddingTop) || 0) - (parseFloat(style.paddingBottom) || 0);
    m.lineHeight = `${Math.max(lineHeightOf(style), content)}px`;
  }
  const value = field.value;
  mirror.textContent = value.slice(0, offset);
  const marker = document.createElement('span');
  marker.textContent = value.slice(offset) || '\u200b';
  mirror.appendChild(marker);
  document.body.appendChild(mirror);
  try {
    const box = marker.getClientRects()[0];
    const layoutWidth = field.offsetWidth || rect.width || 1;
    const layoutHeight = field.offsetHeight || rect.height || 1;
    if (!box) throw new Error('no box');
    const sx = rect.width / layoutWidth || 1;
    const sy = rect.height / layoutHeight || 1;
    const clampX = (x: number) => Math.max(rect.left, Math.min(rect.right, x));
    const clampY = (y: number) => Math.max(rect.top, Math.min(rect.bottom, y));
    return {
      left: clampX(rect.left + (box.left - field.scrollLeft) * sx),
      top: clampY(rect.top + (box.top - field.scrollTop) * sy),
      bottom: clampY(rect.top + (box.bottom - field.scrollTop) * sy),
    };
  } catch {
    const half = lineHeightOf(style) / 2;
    return { left: point.x, top: point.y - half, bottom: point.y + half };
  } finally {
    mirror.remove();
  }
}

// The note editor draws its text in the page itself: the caret's place is where it draws that
// offset.
function surfaceCaretAnchor(box: SurfaceTextBox, offset: number, point: { x: number; y: number }): CaretAnchor {
  const style = window.getComputedStyle(box.element);
  const half = lineHeightOf(style) / 2;
  const rect = box.element.getBoundingClientRect();
  if (box.caretRect) {
    const drawn = box.caretRect(offset);
    if (drawn) return { left: drawn.left, top: drawn.top, bottom: drawn.bottom };
  }
  const at = box.pointAt?.(offset);
  if (!at) return { left: point.x, top: point.y - half, bottom: point.y + half };
  const range = document.createRange();
  range.setStart(at.node, at.offset);
  range.collapse(true);
  const rects = typeof range.getClientRects === 'function' ? range.getClientRects() : null;
  const caret = rects?.[0] ?? (at.node instanceof Element ? at.node.getBoundingClientRect() : null);
  if (!caret || (caret.width === 0 && caret.height === 0 && caret.left === 0 && caret.top === 0)) {
    return { left: point.x, top: point.y - half, bottom: point.y + half };
  }
  const clampX = (x: number) => Math.max(rect.left, Math.min(rect.right, x));
  const clampY = (y: number) => Math.max(rect.top, Math.min(rect.bottom, y));
  return { left: clampX(caret.left), top: clampY(caret.top), bottom: clampY(caret.bottom || caret.top + 2 * half) };
}
