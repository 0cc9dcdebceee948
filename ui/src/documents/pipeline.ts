// The import and export pipelines shared by the main window and the pads. Conversion happens in
// the page; the core reads the chosen file, converts legacy DOC files, stores the note and writes
// or prints the export. The converters and the export module carry the large libraries and are
// loaded on first use.
import { openDialog, saveDialog } from '../shell/ipc';
import type { Note } from '../shell/types';
import { sharedT } from '../shell/i18n';
import { getNote } from '../shell/commands';
import { convertLegacyDoc, exportDocumentPdf, importDocumentNote, readDocumentFile, writeDocumentFile } from './api';
import {
  checkConvertedDocumentInTurns,
  checkImportFileSize,
  documentKeyError,
  documentText,
  fileExtension,
  type ConvertedDocument,
} from './documentError';
import { textDocumentToMarkdown } from './textDocument';

export {
  IMPORT_CANCELLED,
  checkConvertedDocument,
  checkImportFileSize,
  documentError,
  fileExtension,
  newDocumentImageKey,
  type ConvertedDocument,
} from './documentError';
export { decodeTextDocument, textDocumentToMarkdown, codeFenceLanguages } from './textDocument';

// ---- Import -------------------------------------------------------------------------------------

/** What a caller may give a long import: a way to cancel it, and a listener for its progress. */
export interface ImportOptions {
  signal?: AbortSignal;
  onProgress?: (progress: { page: number; pages: number }) => void;
}

export async function docxToMarkdown(bytes: Uint8Array, options: ImportOptions = {}): Promise<ConvertedDocument> {
  const { docxToMarkdown: convert } = await import('./converters/docx');
  return convert(bytes, options);
}

export async function convertPdf(bytes: Uint8Array, options: ImportOptions = {}): Promise<ConvertedDocument> {
  const { convertPdf: convert } = await import('./converters/pdf');
  return convert(bytes, options);
}

/** The open dialog for several files; the chosen paths, or none when cancelled. */
export async function chooseImportFiles(): Promise<string[]> {
  const answer = await openDialog({ directory: false, multiple: true });
  if (typeof answer === 'string') return [answer];
  if (Array.isArray(answer)) return answer.filter((path): path is string => typeof path === 'string');
  return [];
}

/** The title of an imported note: a level-one heading on the first line, else the file name. */
export function importedNoteTitle(content: string, name: string): string {
  const firstLine = content.split('\n', 1)[0].replace(/^\uFEFF+/, '').trim();
  if (firstLine.startsWith('# ')) {
    const heading = firstLine.slice(2).trim();
    if (heading) return heading;
  }
  const stem = name.replace(/\.[^./\\]*$/, '').trim();
  return stem || documentText('title.imported');
}

export async function importDocumentBytes(
  bytes: Uint8Array,
  name: string,
  category = '',
  options: ImportOptions = {},
): Promise<Note> {
  checkImportFileSize(bytes.length);
  let converted: ConvertedDocument;
  switch (fileExtension(name)) {
    case 'docx':
      converted = await docxToMarkdown(bytes, options);
      break;
    case 'doc': {
      const docx = await convertLegacyDoc(bytes, name);
      checkImportFileSize(docx.length);
      converted = await docxToMarkdown(docx, options);
      break;
    }
    case 'pdf':
      converted = await convertPdf(bytes, options);
      break;
    default:
      converted = textDocumentToMarkdown(bytes, name);
  }
  await checkConvertedDocumentInTurns(converted);
  if (!converted.content.trim() && converted.images.length === 0) {
    throw documentKeyError('error.empty', 'emptyDocument');
  }
  return importDocumentNote(importedNoteTitle(converted.content, name), converted.content, category, converted.images);
}

export async function importDocumentPath(path: string, category = '', options: ImportOptions = {}): Promise<Note> {
  const file = await readDocumentFile(path);
  checkImportFileSize(file.bytes.length);
  return importDocumentBytes(file.bytes, file.name, category, options);
}

export async function importDroppedDocument(file: File, category = '', options: ImportOptions = {}): Promise<Note> {
  checkImportFileSize(file.size);
  const bytes = new Uint8Array(await file.arrayBuffer());
  return importDocumentBytes(bytes, file.name, category, options);
}

/** The part of a path after its last "/" or "\" (the whole path when that is empty). */
export function displayFileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name || path;
}

// ---- Export -------------------------------------------------------------------------------------

export interface ExportRequest {
  id: string;
  title: string;
}

/** The suggested export file name for a title, without extension. */
export function exportFileBaseName(title: string): string {
  const replaced = Array.from(title.trim(), (ch) => {
    const code = ch.codePointAt(0) ?? 0;
    return code < 32 || '<>:"/\\|?*'.includes(ch) ? '_' : ch;
  }).join('');
  const squeezed = replaced.replace(/\s+/gu, '_').replace(/_+/g, '_').replace(/^_+|_+$/g, '');
  return Array.from(squeezed).slice(0, 80).join('');
}

export function exportFilters() {
  return [
    { name: documentText('filter.markdown'), extensions: ['md'] },
    { name: documentText('filter.word'), extensions: ['docx'] },
    { name: documentText('filter.pdf'), extensions: ['pdf'] },
  ];
}

export async function exportNoteDocument(request: ExportRequest): Promise<boolean> {
  const base = exportFileBaseName(request.title) || String(sharedT()('common.untitledNote'));
  let path = await saveDialog({ defaultPath: base, filters: exportFilters() });
  if (!path) return false;
  let ext = fileExtension(path);
  if (!ext) {
    ext = 'md';
    path = `${path}.md`;
  }
  if (ext !== 'md' && ext !== 'docx' && ext !== 'pdf') {
    throw documentKeyError('error.exportType', 'invalidExportType');
  }
  const note = await getNote(request.id);
  if (ext === 'md') {
    await writeDocumentFile(path, new TextEncoder().encode(note.content));
    return true;
  }
  const exporter = await import('./export/exportModule');
  const tree = exporter.exportMarkdownTree(note.content);
  const images = await exporter.localDocumentImages(note.id, tree);
  if (ext === 'pdf') await exportDocumentPdf(path, exporter.documentHtml(tree, images, note.title));
  else await writeDocumentFile(path, await exporter.documentDocx(tree, images));
  return true;
}
