import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { getConfig } from './commands';
import { readClipboardText, writeClipboardText } from './clipboard';
import { textBoxOf, isSurface } from '../note-editor/textBox';
import { sharedT } from './i18n';
import { listen } from './ipc';
import { usePopupPosition, type Point } from './popup';
import { dispatchSurfaceAction, type SurfaceAction } from './surfaceAction';
import type { AppConfig } from './types';

export interface MenuItem {
  kind?: 'item';
  label: string;
  hint?: string;
  action: () => void | Promise<void>;
  disabled?: boolean;
  tone?: 'danger';
}
export interface MenuSeparator {
  kind: 'separator';
}
export type MenuEntry = MenuItem | MenuSeparator;

interface MenuState {
  x: number;
  y: number;
  hasSelection: boolean;
  type: 'edit' | 'tile';
}

export const MENU_EXIT_MS = 150;

type EditField = HTMLTextAreaElement | HTMLInputElement | HTMLElement;

export function tileMenuItems(t: TFunction = sharedT(), send: (action: SurfaceAction) => void = dispatchSurfaceAction): MenuItem[] {
  return [
    { label: t('contextMenu.tile.copy', { defaultValue: '复制' }), action: () => send('copy') },
    { label: t('contextMenu.tile.save', { defaultValue: '保存' }), action: () => send('save') },
    { label: t('contextMenu.tile.close', { defaultValue: '关闭钉签' }), action: () => send('close'), tone: 'danger' },
  ];
}

function isTextControl(element: Element | null): element is HTMLTextAreaElement | HTMLInputElement {
  return element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement;
}

function editableTarget(target: EventTarget | null): EditField | null {
  if (!(target instanceof Element)) return null;
  const control = target.closest('textarea, input');
  if (control) return control as EditField;
  const editable = target.closest('[contenteditable]');
  if (editable instanceof HTMLElement && editable.isContentEditable) return editable;
  return null;
}

function selectedText(field: EditField): string {
  if (isTextControl(field)) {
    const start = field.selectionStart ?? 0;
    const end = field.selectionEnd ?? 0;
    return field.value.slice(start, end);
  }
  return document.getSelection()?.toString() ?? '';
}

// Goes through the element type's own value setter so React's change tracking sees the edit.
function setFieldValue(field: HTMLTextAreaElement | HTMLInputElement, value: string, caret: number) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(field, value);
  try {
    field.setSelectionRange(caret, caret);
  } catch {
    // Some input types (number, email) have no selection.
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

type EditCommand = 'cut' | 'copy' | 'paste' | 'selectAll';

export async function runEditAction(command: EditCommand, field: EditField | null): Promise<void> {
  const surface = textBoxOf(field);
  if (isSurface(surface)) {
    // The note editor edits through its own box, so that a paste of many lines stays one
    // cheap, undoable edit.
    surface.focus();
    const start = surface.selectionStart;
    const end = surface.selectionEnd;
    switch (command) {
      case 'copy':
        if (end > start) await writeClipboardText(surface.value.slice(start, end));
        return;
      case 'cut':
        if (end <= start) return;
        await writeClipboardText(surface.value.slice(start, end));
        surface.insertText('');
        return;
      case 'paste': {
        const text = await readClipboardText();
        if (text) surface.insertText(text.replace(/\r\n?/g, '\n'));
        return;
      }
      case 'selectAll':
        surface.select();
    }
    return;
  }
  if (!field || !isTextControl(field)) {
    (field as HTMLElement | null)?.focus();
    document.execCommand(command);
    return;
  }
  field.focus();
  const start = field.selectionStart ?? 0;
  const end = field.selectionEnd ?? 0;
  const before = field.value.slice(0, start);
  const selected = field.value.slice(start, end);
  const after = field.value.slice(end);
  switch (command) {
    case 'copy':
      if (selected) await writeClipboardText(selected);
      return;
    case 'cut':
      if (!selected) return;
      await writeClipboardText(selected);
      setFieldValue(field, before + after, start);
      return;
    case 'paste': {
      const text = await readClipboardText();
      setFieldValue(field, before + text + after, start + text.length);
      return;
    }
    case 'selectAll':
      field.select();
  }
}

export function ContextMenuLayer({ children }: { children?: ReactNode }) {
  const { t } = useTranslation();
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [closing, setClosing] = useState(false);
  const fieldRef = useRef<EditField | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const ctrlCloseRef = useRef(true);
  const closeTimer = useRef<number | undefined>(undefined);

  const close = useCallback(() => {
    setClosing(true);
    window.clearTimeout(closeTimer.current);
    closeTimer.current = window.setTimeout(() => {
      setMenu(null);
      setClosing(false);
    }, MENU_EXIT_MS);
  }, []);

  useEffect(() => {
    let alive = true;
    getConfig()
      .then((config) => {
        if (alive) ctrlCloseRef.current = config.tileCtrlClose ?? true;
      })
      .catch(() => {});
    const unlisten = listen<AppConfig>('config-changed', (event) => {
      ctrlCloseRef.current = event.payload?.tileCtrlClose ?? true;
    }).catch(() => undefined);
    return () => {
      alive = false;
      void unlisten.then((stop) => stop?.());
    };
  }, []);

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      const target = event.target instanceof Element ? event.target : null;
      const field = editableTarget(target);
      const inTile = !!target?.closest('[data-context-menu="tile"]');
      if (!field && !inTile) return;
      if (inTile && event.ctrlKey && ctrlCloseRef.current) {
        dispatchSurfaceAction('close');
        return;
      }
      window.clearTimeout(closeTimer.current);
      setClosing(false);
      fieldRef.current = inTile ? null : field;
      setMenu({
        x: event.clientX,
        y: event.clientY,
        type: inTile ? 'tile' : 'edit',
        hasSelection: !inTile && !!field && selectedText(field) !== '',
      });
    };
    const onMouseDown = (event: MouseEvent) => {
      if (menuRef.current && event.target instanceof Node && menuRef.current.contains(event.target)) return;
      if (menuRef.current) close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && menuRef.current) close();
    };
    document.addEventListener('contextmenu', onContextMenu);
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('contextmenu', onContextMenu);
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
      window.clearTimeout(closeTimer.current);
    };
  }, [close]);

  const items: MenuEntry[] =
    menu?.type === 'tile'
      ? tileMenuItems(t)
      : [
          { label: t('contextMenu.edit.cut', { defaultValue: '剪切' }), hint: 'Ctrl+X', disabled: !menu?.hasSelection, action: () => runEditAction('cut', fieldRef.current) },
          { label: t('contextMenu.edit.copy', { defaultValue: '复制' }), hint: 'Ctrl+C', disabled: !menu?.hasSelection, action: () => runEditAction('copy', fieldRef.current) },
          { label: t('contextMenu.edit.paste', { defaultValue: '粘贴' }), hint: 'Ctrl+V', action: () => runEditAction('paste', fieldRef.current) },
          { kind: 'separator' },
          { label: t('contextMenu.edit.selectAll', { defaultValue: '全选' }), hint: 'Ctrl+A', action: () => runEditAction('selectAll', fieldRef.current) },
        ];

  return (
    <>
      {children}
      {menu && <ContextMenu point={menu} items={items} closing={closing} menuRef={menuRef} onDone={close} />}
    </>
  );
}

function ContextMenu({
  point,
  items,
  closing,
  menuRef,
  onDone,
}: {
  point: Point;
  items: MenuEntry[];
  closing: boolean;
  menuRef: React.RefObject<HTMLDivElement | null>;
  onDone: () => void;
}) {
  const anchor = useRef<Point>(point);
  if (anchor.current.x !== point.x || anchor.current.y !== point.y) anchor.current = point;
  const { popupRef, popupPosition } = usePopupPosition<HTMLDivElement>(anchor.current, items.length);
  return (
    <div
      ref={(element) => {
        popupRef.current = element;
        menuRef.current = element;
      }}
      role="menu"
      className={`context-menu fixed z-[10000] min-w-[152px] overflow-auto rounded-2xl border-2 border-paper-deep bg-cloud/95 p-1.5 backdrop-blur-md ${closing ? 'animate-menu-exit' : 'animate-menu-enter'}`}
      style={{
        left: popupPosition?.x ?? point.x,
        top: popupPosition?.y ?? point.y,
        maxWidth: 'calc(100vw - 8px)',
        maxHeight: 'calc(100vh - 8px)',
        boxShadow: '0 4px 0 var(--color-shadow), 0 8px 24px var(--color-shadow)',
      }}
    >
      {items.map((entry, index) =>
        entry.kind === 'separator' ? (
          <div key={`sep-${index}`} role="separator" className="mx-2 my-1 h-px bg-paper-deep" />
        ) : (
          <button
            key={entry.label}
            type="button"
            role="menuitem"
            disabled={entry.disabled}
            className={`flex h-8 w-full cursor-pointer items-center justify-between gap-6 rounded-lg px-2.5 text-left text-xs transition-colors disabled:cursor-default disabled:text-ink-ghost ${
              entry.tone === 'danger'
                ? 'text-red-500 enabled:hover:bg-danger-bg'
                : 'text-ink-soft enabled:hover:bg-bamboo-mist enabled:hover:text-ink'
            }`}
            onClick={async () => {
              try {
                await entry.action();
              } catch {
                return; // A failed clipboard access leaves the field and the menu as they were.
              }
              onDone();
            }}
          >
            <span>{entry.label}</span>
            {entry.hint && <span className="font-mono text-[10px] text-ink-ghost">{entry.hint}</span>}
          </button>
        ),
      )}
    </div>
  );
}
