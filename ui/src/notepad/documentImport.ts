// Documents dropped onto a pad are turned into notes by the document import pipeline. It lives in
// its own folder and is loaded only when the first document is dropped: it carries the heavy
// converters (PDF, DOCX).
import type { Note } from '../shell/types';

export type DroppedDocumentImporter = (file: File, category: string) => Promise<Note>;

type ImportModule = { importDroppedDocument?: DroppedDocumentImporter };

const modules = import.meta.glob<ImportModule>(['../documents/*.ts', '!../documents/*.test.ts']);

let found: Promise<DroppedDocumentImporter | null> | null = null;

async function findImporter(): Promise<DroppedDocumentImporter | null> {
  for (const path of Object.keys(modules).sort()) {
    const module = await modules[path]();
    if (typeof module.importDroppedDocument === 'function') return module.importDroppedDocument;
  }
  return null;
}

/** Imports one dropped file as a note; rejects when this build has no document import. */
export async function importDroppedDocument(file: File, category: string): Promise<Note> {
  found ??= findImporter().catch(() => null);
  const importer = await found;
  if (!importer) {
    found = null;
    throw { code: 'documentImportUnavailable', message: '' };
  }
  return importer(file, category);
}
