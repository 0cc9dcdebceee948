// Pictures pasted or dropped into a note's text box are stored in the note's attachment folder
// and referenced from the text by their attachment link.
import { useCallback, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { imageSaveFailureText, saveNoteImage } from '../notes/api';
import { IMAGE_MIME_EXTENSIONS, MAX_IMAGE_BYTES, blockInsertion } from '../notes/editorText';
import { readClipboardImage } from '../shell/ipc';
import { showToast } from '../shell/toast';
import { pastedText } from '../note-editor/pastedText';
import { isSurface, type TextBox } from '../note-editor/textBox';

/** The accepted picture files among clipboard or drop items. */
export function imageFilesOf(items: ArrayLike<DataTransferItem> | null | undefined): File[] {
  const files: File[] = [];
  if (!items) return files;
  for (const item of Array.from(items)) {
    if (item.kind !== 'file' || !(item.type in IMAGE_MIME_EXTENSIONS)) continue;
    const file = item.getAsFile();
    if (file) files.push(file);
  }
  return files;
}

/**
 * The pictures a paste brings: its accepted files, else, when it brings no text, the picture on the
 * system clipboard (the web view hands the page no file for a picture another program copied).
 * null: the paste is not one of pictures and goes on as usual.
 */
export function pastedImageFiles(data: DataTransfer | null | undefined): Promise<File[]> | null {
  // Each read of the list asks the web view's clipboard again.
  const list = data?.items;
  const items = list ? Array.from(list) : [];
  const files = imageFilesOf(items);
  if (files.length > 0) return Promise.resolve(files);
  if (!data || (data.files?.length ?? 0) > 0) return null;
  // WebKitGTK lists no types for what it reads from the X clipboard, text included: the text itself
  // tells.
  if (pastedText(data) !== '') return null;
  const types = [...Array.from(data.types ?? []), ...items.map((item) => item.type)];
  if (types.includes('text/plain')) return null;
  return readClipboardImage(Object.keys(IMAGE_MIME_EXTENSIONS)).then((image) =>
    image
      ? [new File([image.bytes as Uint8Array<ArrayBuffer>], `clipboard.${IMAGE_MIME_EXTENSIONS[image.type]}`, { type: image.type })]
      : [],
  );
}

/** Whether a drag carries an accepted picture (its files are readable only on the drop). */
export function carriesImageFile(items: DataTransferItemList | null | undefined): boolean {
  return !!items && Array.from(items).some((item) => item.kind === 'file' && item.type in IMAGE_MIME_EXTENSIONS);
}

/**
 * Puts a block of lines on lines of its own at the caret, as one step of the box's undo history;
 * answers the box's new text.
 */
export function insertBlockAtCaret(box: TextBox, block: string): string {
  const text = blockInsertion(box.value.slice(0, box.selectionStart), block);
  box.focus();
  if (isSurface(box)) {
    box.insertText(text);
    return box.value;
  }
  const done = typeof document.execCommand === 'function' && document.execCommand('insertText', false, text);
  if (!done) box.setRangeText(text, box.selectionStart, box.selectionEnd, 'end');
  return box.value;
}

class PageError extends Error {}

export interface ImagePasteDropOptions {
  box: () => TextBox | null;
  /** The note the pictures belong to; may store the note first. No id: the pictures are dropped. */
  noteId: () => Promise<string | null>;
  /** The box's text after the insertion. */
  onInserted: (text: string) => void;
  disabled?: boolean;
}

export function useImagePasteDrop({ box, noteId, onInserted, disabled = false }: ImagePasteDropOptions) {
  const { t } = useTranslation();
  const busy = useRef(false);

  const store = useCallback(
    async (pending: File[] | Promise<File[]>) => {
      if (busy.current) return;
      busy.current = true;
      try {
        const files = await pending;
        if (files.length === 0) return;
        const id = await noteId();
        if (!id) return;
        const lines: string[] = [];
        for (const file of files) {
          if (file.size > MAX_IMAGE_BYTES) {
            throw new PageError(t('errors.imageTooLarge', { defaultValue: '图片文件过大（上限 20 MB）' }));
          }
          const path = await saveNoteImage(id, file, IMAGE_MIME_EXTENSIONS[file.type]);
          lines.push(`![](${path})`);
        }
        const target = box();
        if (lines.length > 0 && target) onInserted(insertBlockAtCaret(target, lines.join('\n')));
      } catch (error) {
        showToast(
          error instanceof PageError ? error.message : imageSaveFailureText(error),
        );
      } finally {
        busy.current = false;
      }
    },
    [box, noteId, onInserted, t],
  );

  const onPaste = useCallback(
    (event: Pick<ClipboardEvent, 'clipboardData' | 'preventDefault'>) => {
      if (disabled) return;
      const files = pastedImageFiles(event.clipboardData);
      if (!files) return;
      event.preventDefault();
      void store(files);
    },
    [disabled, store],
  );

  const onDragOver = useCallback(
    (event: Pick<DragEvent, 'dataTransfer' | 'preventDefault'>) => {
      if (disabled || !event.dataTransfer || !carriesImageFile(event.dataTransfer?.items)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    },
    [disabled],
  );

  const onDrop = useCallback(
    (event: Pick<DragEvent, 'dataTransfer' | 'preventDefault'>) => {
      if (disabled) return;
      const files = imageFilesOf(event.dataTransfer?.items);
      if (files.length === 0) return;
      event.preventDefault();
      void store(files);
    },
    [disabled, store],
  );

  return { onPaste, onDragOver, onDrop };
}
