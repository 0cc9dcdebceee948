import { editRange, elementOf, isSurface, textBoxOf, type TextBox } from '../note-editor/textBox';

// Edits go through the document's insert-text command so the text area's own undo history keeps
// them; a plain value assignment would wipe Ctrl+Z.
// The selection after the edit goes with it: on the surface it is then set once, with the edit.
function replaceRange(area: TextBox, start: number, end: number, text: string, selection: [number, number]): void {
  const element = elementOf(area);
  const hadFocus = document.activeElement === element;
  const previous = document.activeElement as HTMLElement | null;
  editRange(area, start, end, text, selection);
  if (!hadFocus && previous && previous !== element && !isSurface(area)) previous.focus();
}

// lastIndexOf reads a negative start as 0, and would find a line break at 0 before the text's start.
function lineStart(value: string, index: number): number {
  return index <= 0 ? 0 : value.lastIndexOf('\n', index - 1) + 1;
}

function indent(area: TextBox): void {
  const { value, selectionStart: start, selectionEnd: end } = area;
  const selected = value.slice(start, end);
  if (!selected.includes('\n')) {
    replaceRange(area, start, end, '\t', [start + 1, start + 1]);
    return;
  }
  const blockStart = lineStart(value, start);
  const block = value.slice(blockStart, end);
  let added = 0;
  const lines = block.split('\n');
  const indented = lines
    .map((line, i) => {
      // A line that begins exactly at the selection end is not part of the selection.
      if (i > 0 && i === lines.length - 1 && line === '') return line;
      added += 1;
      return '\t' + line;
    })
    .join('\n');
  replaceRange(area, blockStart, end, indented, [start + 1, end + added]);
}

function outdent(area: TextBox): void {
  const { value, selectionStart: start, selectionEnd: end } = area;
  const blockStart = lineStart(value, start);
  let blockEnd = end;
  const endLineStart = lineStart(value, end);
  if (value[endLineStart] === '\t' && endLineStart + 1 > end) blockEnd = endLineStart + 1;
  const lines = value.slice(blockStart, blockEnd).split('\n');
  let removedTotal = 0;
  let removedBeforeStart = 0;
  const out = lines.map((line, i) => {
    let cut = 0;
    if (line.startsWith('\t')) cut = 1;
    else if (line.startsWith('  ')) cut = 2;
    else if (line.startsWith(' ')) cut = 1;
    if (i === 0) removedBeforeStart = Math.min(cut, start - blockStart);
    removedTotal += cut;
    return line.slice(cut);
  });
  if (removedTotal === 0) return;
  const newStart = start - removedBeforeStart;
  replaceRange(area, blockStart, blockEnd, out.join('\n'), [newStart, Math.max(newStart, end - removedTotal)]);
}

export function handleTabIndent(event: KeyboardEvent | React.KeyboardEvent<HTMLElement>): void {
  if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  const area = textBoxOf(event.target);
  if (!area || area.dataset.tabIndent !== 'true') return;
  if (event.key === 'Tab') {
    event.preventDefault();
    event.stopPropagation();
    if (event.shiftKey) outdent(area);
    else indent(area);
  } else if (event.key === 'Escape' && !event.shiftKey) {
    event.preventDefault();
    event.stopPropagation();
    area.blur();
  }
}
