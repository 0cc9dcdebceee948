import {
  Suspense,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { useTranslation } from 'react-i18next';
import { DictationTarget } from '../dictation/DictationProvider';
import { Tabs, cx } from '../kit';
import { cleanPreviewText, countCharacters, dateLabel, filterNotes, noteDisplayTitle } from '../notes/noteSummary';
import { ResizeHandles } from '../note-windows/ResizeHandles';
import { useImagePasteDrop } from '../note-windows/imagePasteDrop';
import { getCurrentWindow } from '../shell/ipc';
import { TileSurface } from '../tile/TileSurface';
import { CaptureIcon, CloseIcon, EditorIcon, PinIcon, SearchIcon } from './icons';
import { NotePadController, type PadState, type PadStatus, type SurfaceMode } from './notePadController';
import './notepad.css';
import { LazyCaptureViewer } from '../markdown/captureViewer';
import { useMarkdownFormat } from '../llm/useMarkdownFormat';
import { showToast } from '../shell/toast';
import { translateBackendError } from '../shell/errors';
import { NoteEditor } from '../note-editor/NoteEditor';
import { useSlicedSum } from '../note-editor/useSlicedSum';
import { elementOf, replaceWholeText, type TextBox } from '../note-editor/textBox';

export interface NotePadProps {
  initialNoteId?: string;
  initialSurfaceMode?: SurfaceMode;
  initialAutoSave?: boolean;
  initialTileColor?: string;
}

// A value no category can have (names never hold control characters).
const NEW_CATEGORY_VALUE = '\u0000new';
const REVEAL_FALLBACK_MS = 250;

const statusKeys: Record<PadStatus, [string, string]> = {
  empty: ['notepad.status.empty', '空'],
  opened: ['notepad.status.opened', '已打开'],
  saved: ['notepad.status.saved', '已保存'],
  dirty: ['notepad.status.unsaved', '未保存'],
  saveFailed: ['notepad.status.saveFailed', '保存失败'],
  copied: ['notepad.status.copied', '已复制'],
};

const ownPress = 'button, input, textarea, select, a, [data-resize-handle]';

function startWindowMove(event: MouseEvent) {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(ownPress)) return;
  void getCurrentWindow()
    .startDragging()
    .catch(() => undefined);
}

function usePadState(controller: NotePadController): PadState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

export function NotePad({ initialNoteId, initialSurfaceMode = 'pad', initialAutoSave, initialTileColor }: NotePadProps) {
  const [controller] = useState(
    () =>
      new NotePadController({
        initialNoteId,
        initialMode: initialSurfaceMode,
        initialAutoSave,
        initialTileColor,
      }),
  );
  const state = usePadState(controller);
  const contentRef = useRef<TextBox | null>(null);
  // Only a window that shows itself plays the entry animation; a pooled one appears already drawn.
  const [entering] = useState(() => !controller.getState().standby);

  useEffect(() => {
    controller.setFocusContent(
      () => contentRef.current?.focus(),
      () => {
        const box = contentRef.current;
        return box?.isConnected ? { start: box.selectionStart, end: box.selectionEnd } : null;
      },
    );
    void controller.start();
    return () => controller.dispose();
  }, [controller]);

  // After a choice in the replaced bar, the box holds the text shown by now (its own effect ran first).
  const caretRequest = state.caretRequest;
  useLayoutEffect(() => {
    const box = contentRef.current;
    if (!caretRequest || !box?.isConnected || box.disabled) return;
    const length = box.value.length;
    box.setSelectionRange(Math.min(caretRequest.start, length), Math.min(caretRequest.end, length));
    box.focus({ preventScroll: true });
  }, [caretRequest]);

  useEffect(() => {
    if (controller.getState().standby) return;
    // Two frames: the first paint has then reached the screen, so the window never shows blank.
    // A window that was never shown may get no frames at all, hence the timer behind them.
    let done = false;
    let second = 0;
    const reveal = () => {
      if (done) return;
      done = true;
      void controller.reveal();
    };
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(reveal);
    });
    const fallback = window.setTimeout(reveal, REVEAL_FALLBACK_MS);
    return () => {
      done = true;
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      window.clearTimeout(fallback);
    };
  }, [controller]);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => controller.handleKeyDown(event);
    const onAction = (event: Event) => controller.handleSurfaceAction(event);
    const onMode = (event: Event) => controller.handleSurfaceModeEvent(event);
    const onDragOver = (event: DragEvent) => controller.handleDragOver(event);
    const onDrop = (event: DragEvent) => {
      const box = contentRef.current;
      controller.handleDrop(event, box ? elementOf(box) : null);
    };
    document.addEventListener('keydown', onKey);
    window.addEventListener(NotePadController.surfaceActionEvent, onAction);
    window.addEventListener(NotePadController.surfaceModeEvent, onMode);
    window.addEventListener('dragover', onDragOver, true);
    window.addEventListener('drop', onDrop, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      window.removeEventListener(NotePadController.surfaceActionEvent, onAction);
      window.removeEventListener(NotePadController.surfaceModeEvent, onMode);
      window.removeEventListener('dragover', onDragOver, true);
      window.removeEventListener('drop', onDrop, true);
    };
  }, [controller]);

  return (
    <div
      className={cx('notepad-root', entering && 'notepad-enter', state.exiting && 'notepad-exit')}
      data-surface-mode={state.mode}
      data-testid="notepad-root"
    >
      {state.mode === 'tile' ? (
        <TileSurface
          title={state.title.trim()}
          content={state.content}
          noteId={controller.knownNoteId ?? ''}
          settings={state.settings}
          onSwitchToPad={() => void controller.setSurfaceMode('pad')}
          onClose={() => void controller.closePad()}
        >
          <ResizeHandles />
        </TileSurface>
      ) : null}
      {state.mode === 'tile' ? (
        <PadNotices controller={controller} state={state} />
      ) : (
        <>
          <PadSurface key={state.activation} controller={controller} state={state} contentRef={contentRef} />
          <ResizeHandles />
        </>
      )}
    </div>
  );
}

export default NotePad;

interface SurfaceProps {
  controller: NotePadController;
  state: PadState;
  contentRef: React.RefObject<TextBox | null>;
}

function PadSurface({ controller, state, contentRef }: SurfaceProps) {
  const { t } = useTranslation();
  const tabs = useMemo(
    () =>
      [
        {
          value: 'new' as const,
          label: state.noteId
            ? t('notepad.tab.edit', { defaultValue: '编辑' })
            : t('notepad.tab.new', { defaultValue: '新建' }),
        },
        { value: 'open' as const, label: t('notepad.tab.open', { defaultValue: '打开' }) },
      ] as const,
    [state.noteId, t],
  );
  const captureLabel = t('notepad.tooltip.capture', { defaultValue: '截图便签' });
  const pinLabel = t('notepad.tooltip.pinToTile', { defaultValue: '转为钉签' });
  const closeLabel = t('notepad.tooltip.close', { defaultValue: '关闭' });
  return (
    <div className="notepad-card" data-testid="notepad-pad">
      <header className="notepad-header" onMouseDown={startWindowMove} data-testid="notepad-header">
        <Tabs items={tabs} value={state.tab} onChange={(tab) => controller.setTab(tab)} className="notepad-tabs" />
        <div className="notepad-header-actions">
          <button
            type="button"
            className="notepad-icon-button"
            title={captureLabel}
            aria-label={captureLabel}
            disabled={state.capturing || state.closing}
            onClick={() => void controller.capture()}
            data-testid="notepad-capture"
          >
            <CaptureIcon />
          </button>
          <button
            type="button"
            className="notepad-icon-button"
            title={pinLabel}
            aria-label={pinLabel}
            disabled={state.closing}
            onClick={() => void controller.pinToTile()}
            data-testid="notepad-pin"
          >
            <PinIcon />
          </button>
          <button
            type="button"
            className="notepad-icon-button"
            title={closeLabel}
            aria-label={closeLabel}
            disabled={state.closing}
            onClick={() => void controller.closePad()}
            data-testid="notepad-close"
          >
            <CloseIcon />
          </button>
        </div>
      </header>
      {state.tab === 'new' ? (
        <PadEditor controller={controller} state={state} contentRef={contentRef} />
      ) : (
        <PadNoteList controller={controller} state={state} />
      )}
    </div>
  );
}

function PadEditor({ controller, state, contentRef }: SurfaceProps) {
  const { t } = useTranslation();
  const titleRef = useRef<HTMLInputElement | null>(null);
  const busy = state.closing || state.creatingCategory;
  const fontSize = state.settings.surfaceFontSize;

  const imageNoteId = useCallback(async () => {
    const current = controller.getState().noteId;
    if (current) return current;
    try {
      return (await controller.saveNote()).id;
    } catch {
      return null;
    }
  }, [controller]);
  const images = useImagePasteDrop({
    box: () => contentRef.current,
    noteId: imageNoteId,
    onInserted: (text) => controller.setContent(text),
  });

  // Formatting is mounted switched off: only its edit count runs, and no format button is shown.
  const markdownFormat = useMarkdownFormat({
    value: state.content,
    textareaRef: contentRef,
    disabled: true,
    isAvailable: () => {
      const now = controller.getState();
      return !now.standby && !now.closing && !now.creatingCategory;
    },
    getContext: () =>
      JSON.stringify({
        noteId: state.noteId,
        mode: state.mode,
        title: state.title,
        category: state.category,
        standby: state.standby,
      }),
    applyContent: (text) => controller.setContent(text),
    onError: (message) => showToast(message, 'error'),
  });

  const onTitleKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Enter' || event.key === 'ArrowDown') {
      event.preventDefault();
      contentRef.current?.focus();
    }
  };
  const onContentKey = (event: globalThis.KeyboardEvent) => {
    if (event.key !== 'ArrowUp' || event.isComposing) return;
    const box = contentRef.current;
    if (!box || box.selectionStart !== box.selectionEnd) return;
    const caret = box.selectionStart;
    if (box.value.lastIndexOf('\n', caret - 1) !== -1) return;
    event.preventDefault();
    titleRef.current?.focus();
  };

  // The text typed reaches the controller when typing pauses and whenever the controller asks
  // (saves, close, pin, exit).
  const generation = state.generation;
  const chars = useSlicedSum(state.content, countCharacters);
  const contentPlaceholder = t('notepad.placeholder.content', { defaultValue: '写点什么……' });

  const status = statusKeys[state.status];
  const draftKey = `notepad:draft:${state.noteId ?? 'new'}`;
  return (
    <div className="notepad-editor" data-pad-editor-body="">
      <DictationTarget
        targetKey={`${draftKey}:title`}
        value={state.title}
        onChange={(value) => controller.setTitle(value)}
        disabled={busy}
      >
        <input
          ref={titleRef}
          className="notepad-title"
          style={{ fontSize }}
          value={state.title}
          placeholder={t('notepad.placeholder.title', { defaultValue: '标题（可选）' })}
          onChange={(event) => controller.setTitle(event.target.value)}
          onKeyDown={onTitleKey}
          disabled={busy}
          spellCheck={false}
          data-capture-export-title=""
          data-testid="notepad-title"
        />
      </DictationTarget>
      {state.noteId && LazyCaptureViewer ? (
        <div className="notepad-capture" onMouseDown={(event) => event.stopPropagation()}>
          <Suspense fallback={null}>
            <LazyCaptureViewer
              noteId={state.noteId}
              imagePath={`images/${state.noteId}/capture.png`}
              title={state.title}
              content={state.content}
              fallback={null}
            />
          </Suspense>
        </div>
      ) : null}
      <DictationTarget
        targetKey={`${draftKey}:content`}
        value={state.content}
        onChange={(value) => {
          markdownFormat.recordEdit();
          // As an edit of the box: one step of its history.
          const box = contentRef.current;
          if (box && box.value !== value) replaceWholeText(box, value);
          controller.setContent(value);
        }}
        disabled={busy}
      >
        <NoteEditor
          textKey={generation}
          value={state.content}
          boxRef={(box) => {
            contentRef.current = box;
          }}
          registerFlush={(flush) => controller.registerEditorFlush(flush)}
          onEdited={() => {
            markdownFormat.recordEdit();
            controller.markEdited();
          }}
          onText={(text, key) => {
            if (key === controller.getState().generation) controller.setContent(text);
          }}
          className="notepad-content"
          style={{ fontSize }}
          placeholder={contentPlaceholder}
          label={contentPlaceholder}
          onKeyDown={onContentKey}
          onPaste={images.onPaste}
          onDragOver={images.onDragOver}
          onDrop={images.onDrop}
          disabled={busy}
          data-tab-indent="true"
          data-capture-export-body=""
          data-testid="notepad-content"
        />
      </DictationTarget>
      <PadNotices controller={controller} state={state} />
      <CategoryRow controller={controller} state={state} />
      <footer className="notepad-footer">
        <span className="notepad-count" data-testid="notepad-status">
          {chars} {t('common.wordCountUnit', { defaultValue: '字' })} ·{' '}
          {t(status[0], { defaultValue: status[1] })}
        </span>
        {state.clearConfirm ? (
          <span className="notepad-confirm" role="group">
            <span className="notepad-confirm-text">
              {t('notepad.button.confirmClear', { defaultValue: '清空当前内容？' })}
            </span>
            <button type="button" className="notepad-text-button" onClick={() => controller.closeClearConfirm()}>
              {t('common.cancel', { defaultValue: '取消' })}
            </button>
            <button
              type="button"
              className="notepad-text-button notepad-danger"
              onClick={() => controller.clear()}
              data-testid="notepad-confirm-clear"
            >
              {t('notepad.button.clear', { defaultValue: '清空' })}
            </button>
          </span>
        ) : (
          <span className="notepad-footer-actions">
            <button
              type="button"
              className="notepad-text-button"
              disabled={state.closing || state.loading || state.creatingCategory}
              onClick={() => controller.requestClear()}
              data-testid="notepad-clear"
            >
              {t('notepad.button.clear', { defaultValue: '清空' })}
            </button>
            <button
              type="button"
              className="notepad-save-button"
              disabled={busy}
              onClick={() => void controller.manualSave()}
              data-testid="notepad-save"
            >
              {t('common.save', { defaultValue: '保存' })}
            </button>
          </span>
        )}
      </footer>
    </div>
  );
}

/** What the pad must tell about its text: replaced by another window's save, or past the size. */
function PadNotices({ controller, state }: Omit<SurfaceProps, 'contentRef'>) {
  const { t } = useTranslation();
  if (!state.replaced && !state.overLimit) return null;
  return (
    <div className="notepad-notices">
      {state.replaced ? (
        <div role="alert" className="notepad-notice" data-testid="notepad-replaced">
          <span className="notepad-notice-text">
            {t('notes.replacedHere', { name: state.replaced.keptAs, interpolation: { escapeValue: false } })}
          </span>
          <span className="notepad-notice-actions">
            <button
              type="button"
              className="notepad-text-button"
              onClick={() => void controller.keepMine()}
              data-testid="notepad-keep-mine"
            >
              {t('notes.keepMine')}
            </button>
            <button
              type="button"
              className="notepad-text-button"
              onClick={() => void controller.takeTheirs()}
              data-testid="notepad-take-theirs"
            >
              {t('notes.takeOther')}
            </button>
          </span>
        </div>
      ) : null}
      {state.overLimit ? (
        <div role="alert" className="notepad-notice" data-testid="notepad-too-large">
          <span className="notepad-notice-text">{t('notes.tooLarge')}</span>
        </div>
      ) : null}
    </div>
  );
}

function CategoryRow({ controller, state }: Omit<SurfaceProps, 'contentRef'>) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState('');
  useEffect(() => setDraft(''), [state.newCategoryCount]);
  const names = state.categories.filter((name) => name !== '');
  const extra = state.category && !names.includes(state.category) ? [state.category] : [];
  const label = t('notepad.category.label', { defaultValue: '所属分类' });

  if (state.newCategoryOpen) {
    return (
      <div className="notepad-category">
        <span className="notepad-category-label">{label}</span>
        <DictationTarget
          targetKey={`notepad:draft:${state.noteId ?? 'new'}:category:new:${state.newCategoryCount}`}
          value={draft}
          onChange={setDraft}
          disabled={state.creatingCategory}
        >
          <input
            key={state.newCategoryCount}
            className="notepad-category-input"
            autoFocus
            value={draft}
            disabled={state.creatingCategory}
            placeholder={t('notepad.category.placeholder', { defaultValue: '分类名称' })}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') {
                event.preventDefault();
                controller.closeNewCategory();
              } else if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
                event.preventDefault();
                void controller.createCategoryFromBox(draft);
              }
            }}
            data-testid="notepad-category-input"
          />
        </DictationTarget>
      </div>
    );
  }
  return (
    <label className="notepad-category">
      <span className="notepad-category-label">{label}</span>
      <select
        className="notepad-category-select"
        value={state.category}
        disabled={state.closing || state.creatingCategory}
        onChange={(event) => {
          const value = event.target.value;
          if (value === NEW_CATEGORY_VALUE) controller.openNewCategory();
          else controller.chooseCategory(value);
        }}
        data-testid="notepad-category"
      >
        <option value={NEW_CATEGORY_VALUE}>{t('main.category.new', { defaultValue: '新建分类' })}</option>
        <option value="">{t('main.category.uncategorized', { defaultValue: '未分类' })}</option>
        {[...names, ...extra].map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </label>
  );
}

function PadNoteList({ controller, state }: Omit<SurfaceProps, 'contentRef'>) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const untitled = t('common.untitledNote', { defaultValue: '无标题笔记' });
  const shown = useMemo(() => filterNotes(state.notes, query, untitled), [state.notes, query, untitled]);
  const openInEditor = t('notepad.tooltip.openInEditor', { defaultValue: '在编辑器中打开' });
  const clearLabel = t('notepad.search.clear', { defaultValue: '清空搜索' });

  const onRowKey = (id: string) => (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.nativeEvent.isComposing || event.repeat) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      void controller.openFromList(id);
    }
  };

  return (
    <div className="notepad-list" data-testid="notepad-list">
      <div className="notepad-search">
        <SearchIcon size={13} />
        <DictationTarget targetKey="notepad:open:search" value={query} onChange={setQuery}>
          <input
            value={query}
            placeholder={t('notepad.search.placeholder', { defaultValue: '搜索笔记…' })}
            onChange={(event) => setQuery(event.target.value)}
            spellCheck={false}
            data-testid="notepad-search"
          />
        </DictationTarget>
        {query ? (
          <button
            type="button"
            className="notepad-search-clear"
            title={clearLabel}
            aria-label={clearLabel}
            onClick={() => setQuery('')}
          >
            <CloseIcon size={11} />
          </button>
        ) : null}
      </div>
      <div className="notepad-rows scrollbar-hidden" aria-busy={!state.listHeld && state.listError === null}>
        {!state.listHeld ? (
          state.listError !== null ? (
            <div className="notepad-list-empty" role="alert" data-testid="pad-list-unread">
              <div>{t('notepad.listUnreadable', { defaultValue: '无法读取笔记列表，笔记并没有被删除。重新打开此标签时会再读一次。' })}</div>
              <div>{translateBackendError(state.listError)}</div>
            </div>
          ) : null
        ) : state.notes.length === 0 ? (
          <div className="notepad-list-empty">{t('notepad.emptyState', { defaultValue: '还没有可打开的笔记' })}</div>
        ) : shown.length === 0 ? (
          <div className="notepad-list-empty">{t('notepad.search.noResults', { defaultValue: '没有匹配的笔记' })}</div>
        ) : (
          shown.map((note) => {
            const preview = cleanPreviewText(note.preview, note.title);
            return (
              <div
                key={note.id}
                role="button"
                tabIndex={0}
                className="notepad-row"
                onClick={() => void controller.openFromList(note.id)}
                onKeyDown={onRowKey(note.id)}
                data-note-id={note.id}
                data-testid="notepad-row"
              >
                <div className="notepad-row-head">
                  <span className="notepad-row-title">{noteDisplayTitle(note, untitled)}</span>
                  {note.category ? <span className="notepad-chip">{note.category}</span> : null}
                  <button
                    type="button"
                    className="notepad-row-editor"
                    title={openInEditor}
                    aria-label={openInEditor}
                    onClick={(event) => {
                      event.stopPropagation();
                      controller.openInEditor(note.id);
                    }}
                    onKeyDown={(event) => event.stopPropagation()}
                  >
                    <EditorIcon size={12} />
                  </button>
                  <span className="notepad-row-date">{dateLabel(note.updatedAt)}</span>
                </div>
                <div className={cx('notepad-row-preview', !preview && 'notepad-row-blank')}>
                  {preview || t('common.blankNote', { defaultValue: '空白笔记' })}
                </div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
