// The main window's document import and export: one run of each at a time, the open note saved
// first, one toast per failed file, and every imported note opened in a quick-note pad. The
// pipelines themselves are loaded on the first use.
import { useCallback, useRef, useState } from 'react';
import type { Note, NoteMetadata } from '../shell/types';
import { openNotepadWindow } from '../shell/commands';
import { translateBackendError } from '../shell/errors';
import { sharedT } from '../shell/i18n';
import { showToast } from '../shell/toast';

interface Deps {
  saveCurrent: (force?: boolean) => Promise<boolean>;
  upsertNoteSummary: (note: Note) => void;
  selectedRef: { current: string | null };
  titleRef: { current: string };
  notesRef: { current: NoteMetadata[] };
}

const loadPipeline = () => import('../documents/pipeline');

/** The file being imported and, for a PDF, the page it is on. */
export interface ImportProgressState {
  name: string;
  page: number;
  pages: number;
}

export function useDocumentActions({ saveCurrent, upsertNoteSummary, selectedRef, titleRef, notesRef }: Deps) {
  const [importing, setImporting] = useState(false);
  const [importProgress, setImportProgress] = useState<ImportProgressState | null>(null);
  const importAbort = useRef<AbortController | null>(null);
  const [exporting, setExporting] = useState(false);
  const importingRef = useRef(false);
  const exportingRef = useRef(false);

  const importFiles = useCallback(async () => {
    if (importingRef.current) return;
    importingRef.current = true;
    setImporting(true);
    try {
      if (!(await saveCurrent(false))) return;
      const pipeline = await loadPipeline();
      const paths = await pipeline.chooseImportFiles();
      const abort = new AbortController();
      importAbort.current = abort;
      for (const path of paths) {
        const name = pipeline.displayFileName(path);
        setImportProgress({ name, page: 0, pages: 0 });
        let note: Note;
        try {
          note = await pipeline.importDocumentPath(path, '', {
            signal: abort.signal,
            onProgress: ({ page, pages }) => setImportProgress({ name, page, pages }),
          });
        } catch (error) {
          if ((error as { code?: unknown })?.code === pipeline.IMPORT_CANCELLED) {
            // The files after a cancelled one are not imported either: the user stopped the run.
            showToast(`${name}：${translateBackendError(error)}`, 'info');
            break;
          }
          showToast(`${name}：${translateBackendError(error)}`);
          continue;
        }
        upsertNoteSummary(note);
        try {
          // For the bench, which tells the import's own stalls of the page from those of the pad's showing.
          performance.mark('import-note-pad-asked');
          await openNotepadWindow(note.id, null, { focus: false });
        } catch (error) {
          showToast(
            String(
              sharedT()('documents.status.importedWindowFailed', {
                name,
                error: translateBackendError(error),
                interpolation: { escapeValue: false },
              }),
            ),
          );
        }
      }
    } catch (error) {
      showToast(translateBackendError(error));
    } finally {
      importingRef.current = false;
      importAbort.current = null;
      setImportProgress(null);
      setImporting(false);
    }
  }, [saveCurrent, upsertNoteSummary]);

  const cancelImport = useCallback(() => importAbort.current?.abort(), []);

  const exportNote = useCallback(
    async (id: string) => {
      if (exportingRef.current) return;
      exportingRef.current = true;
      setExporting(true);
      try {
        const selected = selectedRef.current === id;
        if (selected && !(await saveCurrent(false))) return;
        const title = selected ? titleRef.current : (notesRef.current.find((note) => note.id === id)?.title ?? '');
        const pipeline = await loadPipeline();
        await pipeline.exportNoteDocument({ id, title });
      } catch (error) {
        showToast(translateBackendError(error));
      } finally {
        exportingRef.current = false;
        setExporting(false);
      }
    },
    [saveCurrent, selectedRef, titleRef, notesRef],
  );

  return { importing, importProgress, cancelImport, exporting, importFiles, exportNote };
}
