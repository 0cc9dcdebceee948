export type { Note, NoteMetadata, SaveNoteRequest, AppConfig } from '../shell/types';
import type { NoteMetadata } from '../shell/types';

/** An outside text file opened in place; id and filePath are the same absolute path. */
export interface ExternalFileEntry {
  id: string;
  title: string;
  filePath: string;
}

export type SaveState = 'idle' | 'dirty' | 'saving' | 'saved' | 'error';
export type ViewMode = 'edit' | 'split' | 'preview';
export type SortMode = 'manual' | 'modified';

export interface NoteGroup {
  category: string;
  notes: NoteMetadata[];
}

