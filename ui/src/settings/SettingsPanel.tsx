import './settings.css';
import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { copyBackgroundImage } from '../shell/commands';
import { chooseBackgroundImage } from '../shell/dialogs';
import { translateBackendError } from '../shell/errors';
import { localeOptions } from '../shell/i18n';
import { applyTheme, followSystemTheme } from '../shell/theme';
import { showToast } from '../shell/toast';
import type { AppConfig } from '../shell/types';
import { DictationSettingsSection } from '../dictation/DictationSettingsSection';
import { Button, CloseIcon, FolderIcon, ImageIcon, Input, SegmentedControl } from '../kit';
import { CollapsibleSection, SettingsCard, SettingsGroup, SliderRow, ToggleRow } from './rows';
import { ShortcutRows } from './ShortcutRows';
import { McpSettingsSection } from '../mcp';
import { DEFAULT_TILE_COLOR, normalizeTileColor } from './tileColor';

export const BACKGROUND_NAME_KEY = 'backgroundImageName';

export interface SettingsPanelProps {
  config: AppConfig;
  onChange: (next: AppConfig) => void;
  /** May return a promise: the folder button stays busy until it settles, so a move never starts twice. */
  onMigrateDataDir: () => void | Promise<unknown>;
  onClose: () => void;
  /** True while a data-folder move runs: the folder button shows its progress. */
  migrating?: boolean;
}

type BooleanKey = {
  [K in keyof AppConfig]-?: AppConfig[K] extends boolean ? K : never;
}[keyof AppConfig];

// Switches that show "on" while the field is absent; every other switch shows "off".
const ON_WHEN_ABSENT: readonly BooleanKey[] = ['splitScrollSync', 'openAtCursor'];

function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

function readBackgroundName(): string | null {
  try {
    return localStorage.getItem(BACKGROUND_NAME_KEY);
  } catch {
    return null;
  }
}

function writeBackgroundName(name: string | null) {
  try {
    if (name === null) localStorage.removeItem(BACKGROUND_NAME_KEY);
    else localStorage.setItem(BACKGROUND_NAME_KEY, name);
  } catch {
    // Only the shown name is lost; the picture itself is in the settings.
  }
}

export function SettingsPanel({ config, onChange, onMigrateDataDir, onClose, migrating = false }: SettingsPanelProps) {
  const { t } = useTranslation();
  const [folderFlow, setFolderFlow] = useState(false);
  const dataDirField = useRef<HTMLInputElement | null>(null);
  // The end of a long path names the folder; show that part, again whenever the field's width
  // changes (the panel slides in from nothing, and the field keeps its old offset as it widens).
  useLayoutEffect(() => {
    const field = dataDirField.current;
    if (!field) return;
    const showEnd = () => {
      field.scrollLeft = field.scrollWidth;
    };
    showEnd();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(showEnd);
    observer.observe(field);
    return () => observer.disconnect();
  }, [config.dataDir]);
  const changeDataDir = () => {
    if (folderFlow || migrating) return;
    const pending = onMigrateDataDir();
    if (pending && typeof (pending as Promise<unknown>).finally === 'function') {
      setFolderFlow(true);
      void (pending as Promise<unknown>).catch(() => undefined).finally(() => setFolderFlow(false));
    }
  };
  const set = <K extends keyof AppConfig>(key: K, value: AppConfig[K]) => onChange({ ...config, [key]: value });
  const flag = (key: BooleanKey) => {
    const value = config[key] as boolean | undefined;
    return value ?? ON_WHEN_ABSENT.includes(key);
  };
  const toggle = (key: BooleanKey, label: string) => (
    <ToggleRow key={key} label={label} checked={flag(key)} onChange={(value) => set(key, value)} />
  );

  const chooseTheme = (theme: string) => {
    set('theme', theme);
    applyTheme(theme);
    followSystemTheme(theme);
  };

  const chooseBackground = async () => {
    try {
      const path = await chooseBackgroundImage();
      if (!path) return;
      const copied = await copyBackgroundImage(path);
      writeBackgroundName(lastPathComponent(path));
      set('backgroundImagePath', copied);
    } catch (error) {
      showToast(translateBackendError(error, t));
    }
  };

  const clearBackground = () => {
    writeBackgroundName(null);
    set('backgroundImagePath', '');
  };

  const backgroundPath = config.backgroundImagePath ?? '';
  const backgroundName = backgroundPath
    ? readBackgroundName() || lastPathComponent(backgroundPath)
    : t('settings.background.default', { defaultValue: '默认背景' });
  const percent = (value: number) => `${Math.round(value * 100)}%`;

  return (
    <aside
      className="settings-panel flex h-full w-[360px] max-w-full shrink-0 flex-col border-l border-paper-deep/40 bg-cloud"
      style={{ boxShadow: '-6px 0 24px var(--color-shadow)' }}
      aria-labelledby="settings-panel-title"
    >
      <header className="flex h-12 shrink-0 items-center justify-between border-b border-paper-deep/40 pl-5 pr-3">
        <h2 id="settings-panel-title" className="text-sm font-display font-bold text-ink">
          {t('settings.title', { defaultValue: '应用设置' })}
        </h2>
        <button
          type="button"
          className="flex h-8 w-8 cursor-pointer items-center justify-center rounded-lg text-ink-faint transition-colors hover:bg-paper-warm hover:text-ink"
          title={t('settings.closeTitle', { defaultValue: '关闭设置' })}
          aria-label={t('settings.closeTitle', { defaultValue: '关闭设置' })}
          onClick={onClose}
        >
          <CloseIcon />
        </button>
      </header>

      <div className="settings-body flex-1 space-y-6 overflow-y-auto px-4 pb-6 pt-4">
        <SettingsGroup title={t('settings.group.appearance', { defaultValue: '外观' })}>
          <div className="grid grid-cols-[auto_1fr] items-center gap-x-4 gap-y-3 rounded-2xl border-2 border-paper-deep/70 bg-paper/60 px-4 py-3.5">
            <span id="settings-theme-label" className="text-[13px] text-ink">
              {t('settings.theme.label', { defaultValue: '主题' })}
            </span>
            <SegmentedControl
              aria-labelledby="settings-theme-label"
              className="w-full"
              value={config.theme || 'system'}
              onChange={chooseTheme}
              options={[
                { value: 'light', label: t('settings.theme.light', { defaultValue: '浅色' }) },
                { value: 'dark', label: t('settings.theme.dark', { defaultValue: '深色' }) },
                { value: 'system', label: t('settings.theme.system', { defaultValue: '跟随系统' }) },
              ]}
            />
            <span id="settings-locale-label" className="text-[13px] text-ink">
              {t('settings.locale.label', { defaultValue: '语言' })}
            </span>
            <SegmentedControl
              aria-labelledby="settings-locale-label"
              className="w-full"
              value={config.locale}
              onChange={(locale) => set('locale', locale)}
              options={localeOptions.map((option) => ({
                value: option.value,
                label: t(option.labelKey, { defaultValue: option.defaultLabel }),
              }))}
            />
            <span id="settings-view-label" className="text-[13px] text-ink">
              {t('settings.defaultView.label', { defaultValue: '默认视图' })}
            </span>
            <SegmentedControl
              aria-labelledby="settings-view-label"
              className="w-full"
              value={config.defaultViewMode}
              onChange={(mode) => set('defaultViewMode', mode)}
              options={[
                { value: 'edit', label: t('settings.defaultView.edit', { defaultValue: '编辑' }) },
                { value: 'split', label: t('settings.defaultView.split', { defaultValue: '分栏' }) },
                { value: 'preview', label: t('settings.defaultView.preview', { defaultValue: '预览' }) },
              ]}
            />
          </div>
        </SettingsGroup>

        <SettingsGroup title={t('settings.group.editing', { defaultValue: '编辑与保存' })}>
          <SettingsCard>
            {toggle('noteAutoSave', t('settings.autoSave.note', { defaultValue: '自动保存笔记' }))}
            {toggle('externalFileAutoSave', t('settings.autoSave.externalFile', { defaultValue: '外部文件自动保存' }))}
            {toggle('splitScrollSync', t('settings.splitScrollSync', { defaultValue: '分栏同步滚动' }))}
            {toggle('renderHtmlMarkdown', t('settings.renderHtmlMarkdown', { defaultValue: '允许 HTML 标签渲染' }))}
          </SettingsCard>
        </SettingsGroup>

        <SettingsGroup title={t('settings.group.surface', { defaultValue: '小窗与钉签' })}>
          <SettingsCard>
            {toggle('noteSurfaceAutoSave', t('settings.autoSave.surface', { defaultValue: '小窗笔记自动保存' }))}
            {toggle('rememberSurfaceSize', t('settings.rememberSurfaceSize', { defaultValue: '记住小窗尺寸' }))}
            {toggle('openAtCursor', t('settings.openAtCursor', { defaultValue: '快捷键打开时跟随鼠标位置' }))}
            {toggle('tileRenderMarkdown', t('settings.tileRenderMarkdown', { defaultValue: '钉签渲染 Markdown' }))}
            {toggle('tileDoubleClickToEdit', t('settings.tileDoubleClickToEdit', { defaultValue: '双击钉签进入编辑' }))}
            {toggle('tileSaveReturnsToPin', t('settings.tileSaveReturnsToPin', { defaultValue: '保存后回到钉签' }))}
            {toggle('tileCtrlClose', t('settings.tileCtrlClose', { defaultValue: 'Ctrl+右键快速关闭钉签' }))}
          </SettingsCard>
        </SettingsGroup>

        <SettingsGroup title={t('settings.group.system', { defaultValue: '系统' })}>
          <SettingsCard>
            {toggle('closeToTray', t('settings.closeToTray', { defaultValue: '关闭到托盘' }))}
            {toggle('autostart', t('settings.autostart', { defaultValue: '开机自启' }))}
          </SettingsCard>
        </SettingsGroup>

        <SettingsGroup title={t('settings.group.advanced', { defaultValue: '更多设置' })}>
          <SettingsCard>
            <CollapsibleSection title={t('settings.section.text', { defaultValue: '文本设置' })}>
              <SliderRow
                label={t('settings.fontSize.editor', { defaultValue: '编辑器字号' })}
                value={config.fontSize ?? 14}
                min={8}
                max={30}
                step={1}
                format={(value) => `${value}px`}
                onChange={(value) => set('fontSize', value)}
              />
              <SliderRow
                label={t('settings.fontSize.surface', { defaultValue: '小窗/钉签字号' })}
                value={config.surfaceFontSize ?? 14}
                min={8}
                max={30}
                step={1}
                format={(value) => `${value}px`}
                onChange={(value) => set('surfaceFontSize', value)}
              />
              <SliderRow
                label={t('settings.tabIndentSize', { defaultValue: 'Tab 缩进宽度' })}
                value={config.tabIndentSize ?? 2}
                min={1}
                max={8}
                step={1}
                format={(value) => String(value)}
                onChange={(value) => set('tabIndentSize', value)}
              />
            </CollapsibleSection>

            <CollapsibleSection title={t('settings.section.skin', { defaultValue: '皮肤设置' })}>
              <div className="flex min-h-10 items-center justify-between gap-3">
                <span id="settings-tile-color-label" className="text-[13px] text-ink">
                  {t('settings.tileColor.label', { defaultValue: '钉签颜色' })}
                </span>
                <SegmentedControl
                  aria-labelledby="settings-tile-color-label"
                  value={config.tileColorMode || 'system'}
                  onChange={(mode) => set('tileColorMode', mode)}
                  options={[
                    { value: 'system', label: t('settings.tileColor.followTheme', { defaultValue: '跟随主题' }) },
                    { value: 'custom', label: t('settings.tileColor.custom', { defaultValue: '自定义' }) },
                  ]}
                />
              </div>
              {config.tileColorMode === 'custom' && (
                <div className="flex items-center gap-2 pb-1">
                  <input
                    type="color"
                    className="h-8 w-10 shrink-0"
                    aria-label={t('settings.tileColor.label', { defaultValue: '钉签颜色' })}
                    value={normalizeTileColor(config.tileColor)}
                    onChange={(event) => set('tileColor', event.currentTarget.value.toLowerCase())}
                  />
                  <Input
                    size="small"
                    wrapperClassName="ai-control-h flex-1"
                    className="font-mono"
                    spellCheck={false}
                    placeholder={DEFAULT_TILE_COLOR}
                    aria-label={t('settings.tileColor.custom', { defaultValue: '自定义' })}
                    value={config.tileColor ?? ''}
                    onChange={(event) => set('tileColor', event.currentTarget.value)}
                  />
                  <Button size="small" className="ai-pill-btn" onClick={() => set('tileColor', DEFAULT_TILE_COLOR)}>
                    {t('common.default', { defaultValue: '默认' })}
                  </Button>
                </div>
              )}

              <div className="flex min-h-10 items-center gap-3 pt-1">
                <span className="shrink-0 text-[13px] text-ink">
                  {t('settings.background.label', { defaultValue: '背景图片' })}
                </span>
                <Input
                  size="small"
                  readOnly
                  wrapperClassName="ai-control-h min-w-0 flex-1"
                  value={backgroundName}
                  title={backgroundName}
                  aria-label={t('settings.background.label', { defaultValue: '背景图片' })}
                  suffix={
                    backgroundPath ? (
                      <button
                        type="button"
                        className="flex h-5 w-5 cursor-pointer items-center justify-center rounded-full text-ink-faint hover:bg-paper-deep hover:text-ink"
                        title={t('settings.background.clear', { defaultValue: '清除背景图片' })}
                        aria-label={t('settings.background.clear', { defaultValue: '清除背景图片' })}
                        onClick={clearBackground}
                      >
                        <CloseIcon size={9} />
                      </button>
                    ) : null
                  }
                />
                <Button size="small" className="ai-pill-btn shrink-0" onClick={() => void chooseBackground()}>
                  <ImageIcon size={14} />
                  {t('settings.background.choose', { defaultValue: '选择' })}
                </Button>
              </div>
              {backgroundPath && (
                <div className="space-y-0.5 pt-1">
                  <SegmentedControl
                    className="mb-1.5 w-full"
                    value={config.backgroundFit || 'cover'}
                    onChange={(fit) => set('backgroundFit', fit)}
                    options={[
                      { value: 'cover', label: t('settings.background.fit.cover', { defaultValue: '填充' }) },
                      { value: 'contain', label: t('settings.background.fit.contain', { defaultValue: '完整' }) },
                      { value: 'repeat', label: t('settings.background.fit.repeat', { defaultValue: '平铺' }) },
                    ]}
                  />
                  <SliderRow
                    label={t('settings.background.dim', { defaultValue: '遮罩' })}
                    value={config.backgroundDim ?? 0.25}
                    min={0}
                    max={1}
                    step={0.01}
                    format={percent}
                    onChange={(value) => set('backgroundDim', value)}
                  />
                  <SliderRow
                    label={t('settings.background.scale', { defaultValue: '缩放' })}
                    value={config.backgroundScale ?? 1}
                    min={0.5}
                    max={2}
                    step={0.05}
                    format={percent}
                    onChange={(value) => set('backgroundScale', value)}
                  />
                  <SliderRow
                    label={t('settings.background.positionX', { defaultValue: '横向' })}
                    value={config.backgroundPositionX ?? 50}
                    min={0}
                    max={100}
                    step={1}
                    format={(value) => `${value}%`}
                    onChange={(value) => set('backgroundPositionX', value)}
                  />
                  <SliderRow
                    label={t('settings.background.positionY', { defaultValue: '纵向' })}
                    value={config.backgroundPositionY ?? 50}
                    min={0}
                    max={100}
                    step={1}
                    format={(value) => `${value}%`}
                    onChange={(value) => set('backgroundPositionY', value)}
                  />
                  <SliderRow
                    label={t('settings.background.blur', { defaultValue: '模糊' })}
                    value={config.backgroundBlur ?? 0}
                    min={0}
                    max={20}
                    step={1}
                    format={(value) => `${value}px`}
                    onChange={(value) => set('backgroundBlur', value)}
                  />
                </div>
              )}
            </CollapsibleSection>

            <CollapsibleSection title={t('settings.section.shortcuts', { defaultValue: '快捷键配置' })}>
              <ShortcutRows config={config} set={set} />
            </CollapsibleSection>

            <CollapsibleSection title={t('settings.section.dictation', { defaultValue: '讯飞输入法配置' })}>
              <DictationSettingsSection />
            </CollapsibleSection>

            <CollapsibleSection title={t('mcp.title', { defaultValue: 'MCP' })} keepMounted>
              <McpSettingsSection />
            </CollapsibleSection>
          </SettingsCard>
        </SettingsGroup>

        <SettingsGroup title={t('settings.dataDir', { defaultValue: '数据目录' })}>
          <div className="flex items-center gap-2">
            <Input
              size="small"
              readOnly
              wrapperClassName="ai-control-h min-w-0 flex-1"
              ref={dataDirField}
              className="font-mono text-[11.5px]"
              style={{ textOverflow: 'clip' }}
              value={config.dataDir ?? ''}
              title={config.dataDir ?? ''}
              aria-label={t('settings.dataDir', { defaultValue: '数据目录' })}
            />
            <Button
              size="small"
              className="ai-pill-btn shrink-0"
              disabled={migrating || folderFlow}
              aria-busy={migrating || folderFlow}
              onClick={changeDataDir}
            >
              {migrating || folderFlow ? (
                <span className="settings-spinner" aria-hidden="true" />
              ) : (
                <FolderIcon size={14} />
              )}
              {migrating
                ? t('settings.dataDirMoving', { defaultValue: '正在迁移数据…' })
                : t('settings.selectFolder', { defaultValue: '选择文件夹' })}
            </Button>
          </div>
        </SettingsGroup>
      </div>
    </aside>
  );
}

export default SettingsPanel;
