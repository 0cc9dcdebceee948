import {
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { DictationTarget } from '../dictation/DictationProvider';
import { Button } from '../kit/Button';
import { SegmentedControl } from '../kit/SegmentedControl';
import { LazyMarkdownPreview } from '../markdown/LazyMarkdownPreview';
import { useImageBaseDir } from '../markdown/useImageBaseDir';
import {
  BroomIcon,
  PinIcon,
  RedoIcon,
  SaveIcon,
  SidebarIcon,
  TrashIcon,
  UndoIcon,
  ExportIcon,
} from './icons';
import { carriesImageFile, imageFilesOf, pastedImageFiles } from '../note-windows/imagePasteDrop';
import {
  formatEdit,
  lineCount,
  stripRepeatedTitleHeading,
  utf8Length,
  type FormatKind,
} from '../notes/editorText';
import { countCharacters, dateLabel, timeLabel } from '../notes/noteSummary';
import { useSplitScroll } from './useSplitScroll';
import { useMarkdownFormat } from '../llm/useMarkdownFormat';
import { showToast } from '../shell/toast';
import type { ViewMode } from '../notes/types';
import type { MainWindowModel } from './useMainWindowModel';
import { NoteEditor, type DragLikeEvent, type PasteEvent } from '../note-editor/NoteEditor';
import { editRange, runHistory as runBoxHistory } from '../note-editor/textBox';
import { useSlicedSum } from '../note-editor/useSlicedSum';
import { useTypedText } from './useTypedText';
import { useSaveState, type SaveStateStore } from './saveStateStore';

const clampRatio = (value: number) => Math.min(0.8, Math.max(0.2, value));

/** The save button: the one part of the toolbar that follows the save state. */
function SaveButton({ store, hasSelection, onSave }: { store: SaveStateStore; hasSelection: boolean; onSave: () => void }) {
  const { t } = useTranslation();
  const saveState = useSaveState(store);
  return (
    <ToolbarButton
      title={t('common.save')}
      onClick={onSave}
      disabled={!hasSelection || saveState === 'saving'}
      testId="save-button"
      className="save-button"
    >
      <SaveIcon size={16} />
    </ToolbarButton>
  );
}

/** The save state's word in the line under the title. */
function SaveStateLabel({ store }: { store: SaveStateStore }) {
  const { t } = useTranslation();
  const saveState = useSaveState(store);
  return (
    <span data-testid="save-state" data-state={saveState} className={`save-state save-state-${saveState}`}>
      {t(`main.statusBar.saveState.${saveState}`)}
    </span>
  );
}

function ToolbarButton({
  title,
  onClick,
  disabled,
  children,
  testId,
  className = '',
  pressed,
}: {
  title: string;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
  testId?: string;
  className?: string;
  pressed?: boolean;
}) {
  return (
    <button
      type="button"
      className={`ai-toolbar flex h-8 min-w-8 items-center justify-center px-2 ${pressed ? 'is-active' : ''} ${className}`}
      title={title}
      aria-label={title}
      data-testid={testId}
      aria-pressed={pressed}
      disabled={disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

const formatButtons: { kind: FormatKind; label: string; key: string }[] = [
  { kind: 'bold', label: 'B', key: 'main.toolbar.bold' },
  { kind: 'italic', label: 'I', key: 'main.toolbar.italic' },
  { kind: 'heading', label: 'H', key: 'main.toolbar.heading' },
  { kind: 'hr', label: '—', key: 'main.toolbar.hr' },
  { kind: 'ul', label: '•', key: 'main.toolbar.ul' },
  { kind: 'ol', label: '1.', key: 'main.toolbar.ol' },
  { kind: 'code', label: '<>', key: 'main.toolbar.code' },
  { kind: 'quote', label: '❝', key: 'main.toolbar.quote' },
  { kind: 'inlineMath', label: '∑', key: 'main.toolbar.inlineMath' },
  { kind: 'blockMath', label: '∫', key: 'main.toolbar.blockMath' },
];

export function EditorPane({
  model,
  sidebarOpen,
  onToggleSidebar,
  compact,
  narrowTitle,
}: {
  model: MainWindowModel;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  compact: boolean;
  narrowTitle: boolean;
}) {
  const { t } = useTranslation();
  const imageBaseDir = useImageBaseDir();
  const [splitRatio, setSplitRatio] = useState(0.5);
  const [confirmingDelete, setConfirmingDelete] = useState<'open' | 'leaving' | null>(null);
  const workArea = useRef<HTMLDivElement | null>(null);
  const previewScroller = useRef<HTMLDivElement | null>(null);
  const titleInput = useRef<HTMLInputElement | null>(null);

  const {
    selectedId,
    selectedExternal,
    selectedNote,
    title,
    content,
    saveStore,
    viewMode,
    config,
    conflict,
    editorRef,
  } = model;
  const hasSelection = selectedId !== null;
  // After "New note": the title is enabled once the note is selected, so the caret goes there in
  // the render that shows it.
  const titleFocusRequest = model.titleFocusRequest;
  const titleFocusServed = useRef(0);
  useEffect(() => {
    if (titleFocusRequest === titleFocusServed.current || !hasSelection) return;
    titleFocusServed.current = titleFocusRequest;
    titleInput.current?.focus();
  }, [titleFocusRequest, hasSelection]);
  const dictationKey = `main:${selectedExternal ? 'external' : 'note'}:${selectedId ?? ''}`;
  const pinned = selectedId !== null && model.pinned.has(selectedId);
  const fontSize = config?.fontSize ?? 14;
  const renderHtml = config?.renderHtmlMarkdown ?? false;

  // Formatting is mounted switched off: only its edit count runs, and no format button is shown.
  const externalPath = selectedExternal
    ? model.externalFiles.find((entry) => entry.id === selectedId)?.filePath ?? null
    : null;
  const markdownFormat = useMarkdownFormat({
    value: content,
    textareaRef: editorRef,
    disabled: true,
    getContext: () =>
      JSON.stringify({
        id: selectedId,
        path: externalPath,
        title,
        category: selectedNote?.category ?? null,
        viewMode,
      }),
    applyContent: (text) => model.setContent(text),
    onError: (message) => showToast(message, 'error'),
  });

  // The title's and the text area's keys reach the model once typing pauses; every save takes
  // both first.
  const flushes = useRef<{ title: (() => void) | null; body: (() => void) | null }>({ title: null, body: null });
  const registerTitleFlush = useCallback((flush: (() => void) | null) => {
    flushes.current.title = flush;
  }, []);
  const registerBodyFlush = useCallback((flush: (() => void) | null) => {
    flushes.current.body = flush;
  }, []);
  const { registerEditorFlush } = model;
  useLayoutEffect(() => {
    registerEditorFlush(() => {
      flushes.current.title?.();
      flushes.current.body?.();
    });
    return () => registerEditorFlush(null);
  }, [registerEditorFlush]);

  const typedTitle = useTypedText({
    textKey: selectedId,
    text: title,
    onEdited: () => model.markEdited(),
    onText: (text, key) => model.setTitle(text, key as string | null),
    registerFlush: registerTitleFlush,
  });
  const typedTitleRef = typedTitle.ref;
  const titleRefs = useCallback(
    (field: HTMLInputElement | null) => {
      titleInput.current = field;
      typedTitleRef(field);
    },
    [typedTitleRef],
  );

  // The text reaches the model only when typing pauses (the editor waits for it) or by one edit (a
  // paste, a toolbar button): work that grows with it follows it at once.
  const deferredContent = useDeferredValue(content);
  const previewContent = useMemo(
    () => (viewMode === 'preview' ? stripRepeatedTitleHeading(deferredContent, title) : deferredContent),
    [viewMode, deferredContent, title],
  );

  useEffect(() => {
    setConfirmingDelete(null);
    previewScroller.current?.scrollTo({ top: 0 });
  }, [selectedId]);

  useSplitScroll({
    enabled: viewMode === 'split' && (config?.splitScrollSync ?? true) && hasSelection,
    editor: editorRef,
    preview: previewScroller,
    workArea,
    text: deferredContent,
    selectionKey: selectedId,
    layoutKey: `${fontSize}|${renderHtml}|${splitRatio}|${viewMode}`,
  });

  // Ctrl+S / Cmd+S anywhere in the window saves, even with nothing changed.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key === 's') {
        event.preventDefault();
        void model.saveCurrent(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [model.saveCurrent]);

  const runHistory = (command: 'undo' | 'redo') => {
    const box = editorRef.current;
    if (!box) return;
    if (runBoxHistory(box, command)) model.setContent(box.value);
  };

  const format = (kind: FormatKind) => {
    const box = editorRef.current;
    if (!box) return;
    const scrollTop = box.scrollTop;
    const value = box.value;
    // Only the range the button changes is replaced, with the selection after it: the edit of a
    // long note then costs what its selection does.
    const edit = formatEdit(kind, value, box.selectionStart, box.selectionEnd, {
      boldText: t('main.formatSample.boldText'),
      italicText: t('main.formatSample.italicText'),
      headingText: t('main.formatSample.headingText'),
      listItem: t('main.formatSample.listItem'),
      codeText: t('main.formatSample.codeText'),
      quoteText: t('main.formatSample.quoteText'),
    });
    const selection: [number, number] = [edit.selectionStart, edit.selectionEnd];
    editRange(box, edit.start, edit.end, edit.text, selection);
    model.setContent(value.slice(0, edit.start) + edit.text + value.slice(edit.end));
    // The view stays where it was.
    box.scrollTop = scrollTop;
  };

  const startSplitDrag = useCallback((event: React.PointerEvent) => {
    event.preventDefault();
    const area = workArea.current;
    if (!area) return;
    document.body.classList.add('is-col-resizing');
    const move = (moveEvent: PointerEvent) => {
      const rect = area.getBoundingClientRect();
      if (rect.width > 0) setSplitRatio(clampRatio((moveEvent.clientX - rect.left) / rect.width));
    };
    const up = () => {
      document.body.classList.remove('is-col-resizing');
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }, []);

  const imageHandlersOff = !hasSelection || selectedExternal;
  const onPaste = (event: PasteEvent) => {
    if (imageHandlersOff) return;
    const files = pastedImageFiles(event.clipboardData);
    if (!files) return;
    event.preventDefault();
    void files.then(
      (found) => (found.length > 0 ? model.storeImageFiles(found) : undefined),
      () => showToast(t('errors.imagePasteFailed')),
    );
  };
  const onDragOver = (event: DragLikeEvent) => {
    if (imageHandlersOff || !carriesImageFile(event.dataTransfer?.items)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (event: DragLikeEvent) => {
    if (imageHandlersOff) return;
    const files = imageFilesOf(event.dataTransfer?.items);
    if (files.length === 0) return;
    event.preventDefault();
    void model.storeImageFiles(files);
  };

  const chars = useSlicedSum(deferredContent, countCharacters);
  const bytes = useSlicedSum(deferredContent, utf8Length);
  const stats = useMemo(
    () => ({ lines: lineCount(deferredContent), kb: (bytes / 1024).toFixed(1), chars }),
    [deferredContent, bytes, chars],
  );

  // Scanned on the settled text: on a large note a scan on every key is work that grows with it.
  const mentionsImages = useMemo(() => deferredContent.includes('images/'), [deferredContent]);

  const metaLine = selectedExternal
    ? t('main.externalFile.label', { path: selectedId })
    : selectedNote
      ? `${dateLabel(selectedNote.updatedAt)} ${timeLabel(selectedNote.updatedAt)}`
      : '--';

  const viewOptions = [
    { value: 'edit' as ViewMode, label: t('settings.defaultView.edit') },
    { value: 'split' as ViewMode, label: t('settings.defaultView.split') },
    { value: 'preview' as ViewMode, label: t('settings.defaultView.preview') },
  ];

  const showEditor = hasSelection && viewMode !== 'preview';
  const showPreview = hasSelection && viewMode !== 'edit';
  const widthLimited = viewMode !== 'split';

  return (
    // Its height comes from the card's column, not from a percentage: a pane holding a percentage
    // height is laid out again whenever the window's row is, a change in the sidebar included.
    // min-h-0 keeps it to the column's height: a column's item is otherwise as tall as its text,
    // and neither the editor nor the preview would scroll.
    <section className="flex min-h-0 min-w-0 flex-1 flex-col" aria-label={t('main.editor.previewLabel')}>
      <div className="flex h-12 flex-none items-center gap-1.5 px-4">
        <ToolbarButton
          title={sidebarOpen ? t('main.window.collapseSidebar') : t('main.window.expandSidebar')}
          onClick={onToggleSidebar}
          testId="sidebar-toggle"
        >
          <SidebarIcon size={16} />
        </ToolbarButton>
        <ToolbarButton
          title={pinned ? t('contextMenu.tile.close') : t('main.editor.pinToTile')}
          onClick={() => void model.togglePin()}
          disabled={!hasSelection || selectedExternal}
          pressed={pinned}
          testId="pin-button"
        >
          <PinIcon size={16} />
        </ToolbarButton>
        <span className="mx-1 h-5 w-px bg-paper-deep" />
        {!narrowTitle ? (
          <>
            <ToolbarButton title={t('main.editor.undo')} onClick={() => runHistory('undo')} disabled={!hasSelection}>
              <UndoIcon size={16} />
            </ToolbarButton>
            <ToolbarButton title={t('main.editor.redo')} onClick={() => runHistory('redo')} disabled={!hasSelection}>
              <RedoIcon size={16} />
            </ToolbarButton>
          </>
        ) : null}
        <SaveButton store={saveStore} hasSelection={hasSelection} onSave={() => void model.saveCurrent(true)} />
        {confirmingDelete ? (
          <div
            className={`flex items-center gap-1 rounded-full border-[1.5px] border-paper-deep bg-cloud py-0.5 pr-0.5 pl-3 text-[12px] text-ink ${
              confirmingDelete === 'leaving' ? 'animate-delete-confirm-exit' : 'animate-delete-confirm'
            }`}
            role="group"
          >
            <span>{t('main.editor.confirmDelete')}</span>
            <button
              type="button"
              data-testid="confirm-delete"
              className="rounded-full bg-[#e5484d] px-2.5 py-1 text-white hover:brightness-110"
              onClick={() => {
                setConfirmingDelete('leaving');
                window.setTimeout(() => {
                  setConfirmingDelete(null);
                  void model.removeNote();
                }, 150);
              }}
            >
              {t('common.delete')}
            </button>
            <button
              type="button"
              className="rounded-full px-2.5 py-1 text-ink-faint hover:bg-paper-warm hover:text-ink"
              onClick={() => {
                setConfirmingDelete('leaving');
                window.setTimeout(() => setConfirmingDelete(null), 150);
              }}
            >
              {t('common.cancel')}
            </button>
          </div>
        ) : (
          <ToolbarButton
            title={t('noteMenu.delete')}
            onClick={() => setConfirmingDelete('open')}
            // An outside file is not a note of the library: there is nothing to delete.
            disabled={!hasSelection || selectedExternal}
            testId="delete-button"
            className="hover:!border-[#e5484d] hover:!text-[#e5484d]"
          >
            <TrashIcon size={16} />
          </ToolbarButton>
        )}
        <ToolbarButton
          title={t('noteMenu.export')}
          onClick={() => selectedNote && void model.exportNote(selectedNote.id)}
          disabled={!selectedNote || model.exporting || model.loading}
          testId="export-button"
        >
          <ExportIcon size={16} />
        </ToolbarButton>
        <div className="flex-1" />
        <SegmentedControl
          options={viewOptions}
          value={viewMode}
          onChange={(value) => model.setViewMode(value)}
          className="view-switch"
          aria-label={t('settings.defaultView.label')}
        />
      </div>

      <div
        className={`flex-none px-6 pt-1 pb-2 transition-opacity ${widthLimited ? 'mx-auto w-full max-w-[760px]' : ''} ${
          hasSelection ? '' : 'opacity-40'
        }`}
      >
        <DictationTarget
          targetKey={`${dictationKey}:title`}
          value={title}
          onChange={(value) => model.setTitle(value)}
          disabled={!hasSelection}
        >
          <input
            ref={titleRefs}
            data-testid="note-title"
            data-capture-export-title=""
            className="font-display w-full bg-transparent text-[24px] font-bold tracking-wide text-ink placeholder:text-ink-ghost"
            placeholder={t('common.untitledNote')}
            disabled={!hasSelection}
            spellCheck={false}
            onChange={typedTitle.onInput}
            onBlur={typedTitle.flush}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                editorRef.current?.focus();
              }
            }}
          />
        </DictationTarget>
        <div className="note-meta mt-1 flex items-center gap-2 font-mono text-[11px] text-ink-ghost" data-testid="note-meta">
          <span className="truncate">{metaLine}</span>
          <span>·</span>
          <span>{t('common.wordCount', { count: stats.chars })}</span>
          <span>·</span>
          <SaveStateLabel store={saveStore} />
        </div>
      </div>

      {conflict ? (
        <div
          role="alert"
          data-testid="edit-conflict"
          data-kind={conflict.kind}
          className="animate-status-fade mx-6 mb-2 flex flex-wrap items-center gap-2 rounded-xl border-[1.5px] border-[#d4a948] bg-[color-mix(in_srgb,#d4a948_12%,transparent)] px-3 py-2 text-[12.5px] text-ink"
        >
          <span className="min-w-0 flex-1">
            {conflict.kind === 'external'
              ? t('main.conflict.externalChanged')
              : conflict.kind === 'replaced'
                ? t('notes.replacedHere', { name: conflict.keptAs, interpolation: { escapeValue: false } })
                : t('main.conflict.noteRemoved')}
          </span>
          <Button
            type="primary"
            size="small"
            data-testid="conflict-keep-mine"
            className="ai-btn-accent ai-compact text-[12px] font-semibold"
            onClick={() => void model.keepMine()}
          >
            {conflict.kind === 'external'
              ? t('main.conflict.keepMine')
              : conflict.kind === 'replaced'
                ? t('notes.keepMine')
                : t('main.conflict.keepAsNew')}
          </Button>
          <button
            type="button"
            data-testid="conflict-take-theirs"
            className="ai-quiet-btn rounded-full px-3 py-1 text-[12px]"
            onClick={() => void model.takeTheirs()}
          >
            {conflict.kind === 'external'
              ? t('main.conflict.takeTheirs')
              : conflict.kind === 'replaced'
                ? t('notes.takeOther')
                : t('main.conflict.discard')}
          </button>
        </div>
      ) : null}

      {model.overLimit ? (
        <div
          role="alert"
          data-testid="note-too-large"
          className="animate-status-fade mx-6 mb-2 rounded-xl border-[1.5px] border-[#d4a948] bg-[color-mix(in_srgb,#d4a948_12%,transparent)] px-3 py-2 text-[12.5px] text-ink"
        >
          {t('notes.tooLarge')}
        </div>
      ) : null}

      <div ref={workArea} className="relative flex min-h-0 flex-1" data-testid="work-area" data-view-mode={viewMode}>
        {!hasSelection && !model.loading ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-3 text-[13px] text-ink-ghost" data-testid="editor-empty">
            <div className="empty-illustration" aria-hidden="true" />
            {t('main.editor.emptyHint')}
          </div>
        ) : null}

        {showEditor ? (
          <div
            className={`flex min-h-0 min-w-0 flex-col ${viewMode === 'edit' ? 'flex-1 items-center' : ''}`}
            style={viewMode === 'split' ? { width: `${splitRatio * 100}%` } : undefined}
          >
            <div
              className={`format-toolbar flex flex-none flex-wrap items-center gap-1 px-6 pb-2 ${
                viewMode === 'edit' ? 'w-full max-w-[808px]' : 'w-full'
              }`}
            >
              {formatButtons.map((button) => (
                <ToolbarButton key={button.kind} title={t(button.key)} onClick={() => format(button.kind)}>
                  {/* The mark is drawn, not text: the title names the button, and a mark such as
                      "1." read as its text would contradict that name. */}
                  <span
                    aria-hidden="true"
                    data-mark={button.label}
                    className={`format-mark text-[12px] ${button.kind === 'bold' ? 'font-bold' : ''} ${button.kind === 'italic' ? 'italic' : ''}`}
                  />
                </ToolbarButton>
              ))}
            </div>
            <DictationTarget
              targetKey={`${dictationKey}:content`}
              value={content}
              onChange={(value) => model.setContent(value)}
              disabled={!hasSelection}
            >
              <NoteEditor
                textKey={selectedId}
                value={content}
                boxRef={(box) => {
                  editorRef.current = box;
                }}
                registerFlush={registerBodyFlush}
                onEdited={() => {
                  markdownFormat.recordEdit();
                  model.markEdited();
                }}
                onText={(text, key) => model.setContent(text, key as string | null)}
                data-testid="note-editor"
                data-tab-indent="true"
                data-capture-export-body=""
                label={t('main.editor.contentPlaceholder')}
                placeholder={t('main.editor.contentPlaceholder')}
                className={`editor-textarea min-h-0 w-full flex-1 text-ink ${viewMode === 'edit' ? 'max-w-[824px]' : ''}`}
                style={{ fontSize: `${fontSize}px`, lineHeight: 1.85 }}
                disabled={!hasSelection}
                onPaste={onPaste}
                onDragOver={onDragOver}
                onDrop={onDrop}
              />
            </DictationTarget>
          </div>
        ) : null}

        {showEditor && showPreview ? (
          <div
            className="group relative w-1 flex-none cursor-col-resize"
            role="separator"
            aria-orientation="vertical"
            onPointerDown={startSplitDrag}
          >
            <div className="absolute inset-y-4 left-1/2 w-px -translate-x-1/2 bg-paper-deep group-hover:bg-bamboo" />
          </div>
        ) : null}

        {showPreview ? (
          <div className="flex min-h-0 min-w-0 flex-1 flex-col">
            {viewMode === 'split' ? (
              <div className="flex-none px-6 pb-2 text-[11px] font-semibold tracking-wide text-ink-ghost uppercase">
                {t('main.editor.previewLabel')}
              </div>
            ) : null}
            {/* Focusable so that keyboard users can scroll a preview that holds no link or button. */}
            <div
              ref={previewScroller}
              className="preview-scroller min-h-0 flex-1 overflow-y-auto px-6 pb-10"
              data-testid="preview-scroller"
              tabIndex={0}
              role="region"
              aria-label={t('main.editor.previewLabel')}
            >
              {/* The title's box is 760px wide with its own 24px padding; 712px here puts the body on
                  the title's left edge, as the scroller's padding does when the pane is narrower. */}
              <div className={widthLimited ? 'mx-auto max-w-[712px]' : ''} data-testid="note-preview">
                <LazyMarkdownPreview
                  content={previewContent}
                  fontSize={fontSize}
                  renderHtml={renderHtml}
                  imageBaseDir={imageBaseDir}
                  captureNoteId={selectedId ?? undefined}
                  captureTitle={title}
                  captureContent={content}
                />
              </div>
            </div>
          </div>
        ) : null}
      </div>

      {!compact ? (
        <footer
          className="status-bar flex h-8 flex-none items-center gap-3 border-t border-paper-deep/70 px-5 font-mono text-[11px] text-ink-ghost"
          data-testid="status-bar"
        >
          <span>{t('main.statusBar.lineNumber', { count: stats.lines })}</span>
          <div className="flex-1" />
          {hasSelection && !selectedExternal && mentionsImages ? (
            <button
              type="button"
              data-testid="clean-images"
              className="flex items-center gap-1 rounded-md px-1.5 py-0.5 font-body text-ink-faint hover:bg-paper-warm hover:text-bamboo-ink"
              onClick={() => void model.cleanImages()}
            >
              <BroomIcon size={13} />
              {t('main.images.cleanUnused')}
            </button>
          ) : null}
          <span title={t('main.statusBar.encoding')}>{t('main.statusBar.byteSize', { size: stats.kb })}</span>
        </footer>
      ) : null}
    </section>
  );
}
