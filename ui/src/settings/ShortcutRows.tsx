import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { ShortcutField } from '../shortcut/ShortcutField';
import type { AppConfig } from '../shell/types';
import { HelpTip } from './HelpTip';

type ShortcutKey = 'globalShortcut' | 'closeNotepadShortcut' | 'toggleVisibilityShortcut' | 'captureShortcut';

// Shown (and reserved against the others) when the record has no value of its own.
const shownWhenAbsent: Partial<Record<ShortcutKey, string>> = {
  closeNotepadShortcut: 'Ctrl+X',
  captureShortcut: 'Alt+Q',
};

const rows: readonly { key: ShortcutKey; label: string; labelText: string; help: string; helpText: string; local: boolean }[] = [
  {
    key: 'globalShortcut',
    label: 'settings.quickNoteShortcut',
    labelText: '快捷记录快捷键',
    help: 'settings.shortcut.help.quickNote',
    helpText: '全局快捷键，用于打开快速记录小窗；清空后停用。',
    local: false,
  },
  {
    key: 'closeNotepadShortcut',
    label: 'settings.closeNotepadShortcut',
    labelText: '关闭浮窗快捷键',
    help: 'settings.shortcut.help.closeNotepad',
    helpText: '仅在编辑浮窗内生效，保存并关闭最新浮窗；Ctrl+X 有选中文本时优先剪切。清空后停用。',
    local: true,
  },
  {
    key: 'toggleVisibilityShortcut',
    label: 'settings.visibilityShortcut',
    labelText: '显示/隐藏窗口快捷键',
    help: 'settings.shortcut.help.visibility',
    helpText: '全局快捷键，用于切换便签窗口的显示与隐藏；清空后停用。',
    local: false,
  },
  {
    key: 'captureShortcut',
    label: 'settings.captureShortcut',
    labelText: '截图快捷键',
    help: 'settings.shortcut.help.capture',
    helpText: '全局快捷键，用于开始框选截图；清空后停用。',
    local: false,
  },
];

export function shortcutValue(config: AppConfig, key: ShortcutKey): string {
  return (config[key] as string | undefined) ?? shownWhenAbsent[key] ?? '';
}

// The three other settings, so that no two shortcuts can be set to the same keys.
export function reservedFor(config: AppConfig, key: ShortcutKey): string[] {
  return rows.filter((row) => row.key !== key).map((row) => shortcutValue(config, row.key));
}

function ShortcutRow({
  config,
  row,
  set,
}: {
  config: AppConfig;
  row: (typeof rows)[number];
  set: (key: ShortcutKey, value: string) => void;
}) {
  const { t } = useTranslation();
  const labelId = useId();
  const label = t(row.label, { defaultValue: row.labelText });
  return (
    <div className="shortcut-row space-y-1.5 py-1.5" data-shortcut-setting={row.key}>
      <div className="flex items-center gap-1.5 text-[13px] text-ink">
        <span id={labelId}>{label}</span>
        <HelpTip label={label} help={t(row.help, { defaultValue: row.helpText })} />
      </div>
      <ShortcutField
        id={`shortcut-${row.key}`}
        aria-labelledby={labelId}
        value={shortcutValue(config, row.key)}
        onChange={(value) => set(row.key, value)}
        local={row.local}
        reservedShortcuts={reservedFor(config, row.key)}
      />
    </div>
  );
}

export function ShortcutRows({
  config,
  set,
}: {
  config: AppConfig;
  set: (key: ShortcutKey, value: string) => void;
}) {
  return (
    <>
      {rows.map((row) => (
        <ShortcutRow key={row.key} config={config} row={row} set={set} />
      ))}
    </>
  );
}
