import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../shell/types';
import { sampleConfig } from '../test-support/testConfig';

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), openDialog: vi.fn() }));
vi.mock('../shell/ipc', () => ({
  invoke: ipc.invoke,
  openDialog: ipc.openDialog,
  emit: vi.fn(),
  listen: vi.fn(() => Promise.resolve(() => {})),
}));
const theme = vi.hoisted(() => ({ applyTheme: vi.fn(), followSystemTheme: vi.fn(() => () => {}) }));
vi.mock('../shell/theme', () => theme);

const { SettingsPanel } = await import('./SettingsPanel');
const { ToastStack } = await import('../shell/toast');
const { applyLocale, initI18n } = await import('../shell/i18n');

let onChange: ReturnType<typeof vi.fn<(next: AppConfig) => void>>;

function show(config: AppConfig) {
  onChange = vi.fn<(next: AppConfig) => void>();
  return render(
    <>
      <SettingsPanel config={config} onChange={onChange} onMigrateDataDir={vi.fn()} onClose={vi.fn()} />
      <ToastStack />
    </>,
  );
}
const lastRecord = () => onChange.mock.calls.at(-1)?.[0] as AppConfig;
const openSection = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(async () => {
  await applyLocale('zh-CN');
  localStorage.clear();
  ipc.invoke.mockReset();
  ipc.openDialog.mockReset();
  theme.applyTheme.mockClear();
  theme.followSystemTheme.mockClear();
});
afterEach(cleanup);

describe('settings panel', () => {
  it('shows every group of this build', () => {
    show(sampleConfig());
    for (const heading of ['外观', '编辑与保存', '小窗与钉签', '系统', '更多设置', '数据目录']) {
      expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    }
    expect(screen.getByRole('heading', { name: '应用设置' })).toBeTruthy();
  });

  it.each([
    ['自动保存笔记', 'noteAutoSave', false],
    ['外部文件自动保存', 'externalFileAutoSave', false],
    ['分栏同步滚动', 'splitScrollSync', false],
    ['允许 HTML 标签渲染', 'renderHtmlMarkdown', true],
    ['小窗笔记自动保存', 'noteSurfaceAutoSave', false],
    ['记住小窗尺寸', 'rememberSurfaceSize', false],
    ['快捷键打开时跟随鼠标位置', 'openAtCursor', false],
    ['钉签渲染 Markdown', 'tileRenderMarkdown', true],
    ['双击钉签进入编辑', 'tileDoubleClickToEdit', true],
    ['保存后回到钉签', 'tileSaveReturnsToPin', true],
    ['Ctrl+右键快速关闭钉签', 'tileCtrlClose', false],
    ['关闭到托盘', 'closeToTray', false],
    ['开机自启', 'autostart', true],
  ] as const)('the row %s toggles %s once, by row or by switch', (label, key, next) => {
    show(sampleConfig());
    const row = screen.getByRole('switch', { name: label });
    fireEvent.click(row);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(lastRecord()[key]).toBe(next);
    fireEvent.click(row.querySelector('.animal-switch')!);
    expect(onChange).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(row, { key: 'Enter' });
    fireEvent.keyDown(row, { key: ' ' });
    expect(onChange).toHaveBeenCalledTimes(4);
  });

  it('shows splitScrollSync and openAtCursor on and other switches off when absent', () => {
    const config = sampleConfig();
    const partial = { ...config } as Partial<AppConfig>;
    delete partial.splitScrollSync;
    delete partial.openAtCursor;
    delete partial.autostart;
    show(partial as AppConfig);
    const state = (label: string) =>
      screen.getByRole('switch', { name: label }).getAttribute('aria-checked');
    expect(state('分栏同步滚动')).toBe('true');
    expect(state('快捷键打开时跟随鼠标位置')).toBe('true');
    expect(state('开机自启')).toBe('false');
  });

  it('choosing a theme edits, then applies it at once and follows the system', () => {
    show(sampleConfig({ theme: 'light' }));
    fireEvent.click(screen.getByRole('radio', { name: '跟随系统' }));
    expect(lastRecord().theme).toBe('system');
    expect(theme.applyTheme).toHaveBeenCalledWith('system');
    expect(theme.followSystemTheme).toHaveBeenCalledWith('system');
  });

  it('choosing a language only edits the record', async () => {
    show(sampleConfig());
    fireEvent.click(screen.getByRole('radio', { name: 'English' }));
    expect(lastRecord().locale).toBe('en-US');
    expect(screen.getByRole('heading', { name: '应用设置' })).toBeTruthy();
  });

  it('marks the selected segment and none for an unknown value', () => {
    show(sampleConfig({ defaultViewMode: 'columns' }));
    const group = screen.getByRole('radiogroup', { name: '默认视图' });
    expect(within(group).getAllByRole('radio').map((radio) => radio.getAttribute('aria-checked'))).toEqual([
      'false',
      'false',
      'false',
    ]);
    fireEvent.click(within(group).getByRole('radio', { name: '编辑' }));
    expect(lastRecord().defaultViewMode).toBe('edit');
  });

  it('follows the language of the page', async () => {
    show(sampleConfig());
    await act(async () => {
      await applyLocale('en-US');
    });
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'Close to tray' })).toBeTruthy();
  });

  it('text sliders show their units and write numbers', () => {
    show(sampleConfig({ fontSize: 14, tabIndentSize: 4 }));
    openSection('文本设置');
    expect(screen.getAllByText('14px')).toHaveLength(2);
    expect(screen.getByText('4')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('编辑器字号'), { target: { value: '21' } });
    expect(lastRecord().fontSize).toBe(21);
    fireEvent.change(screen.getByLabelText('Tab 缩进宽度'), { target: { value: '8' } });
    expect(lastRecord().tabIndentSize).toBe(8);
  });

  it('shows the custom tile colour row only in custom mode', () => {
    const view = show(sampleConfig({ tileColorMode: 'system' }));
    openSection('皮肤设置');
    expect(screen.queryByPlaceholderText('#f6f3ec')).toBeNull();
    view.unmount();
    show(sampleConfig({ tileColorMode: 'custom', tileColor: '#ABC' }));
    openSection('皮肤设置');
    const text = screen.getByPlaceholderText('#f6f3ec') as HTMLInputElement;
    expect(text.value).toBe('#ABC');
    expect((document.querySelector('input[type=color]') as HTMLInputElement).value).toBe('#aabbcc');
    fireEvent.change(text, { target: { value: '#12' } });
    expect(lastRecord().tileColor).toBe('#12');
    fireEvent.click(screen.getByRole('button', { name: '默认' }));
    expect(lastRecord().tileColor).toBe('#f6f3ec');
  });

  describe('background picture', () => {
    it('without a picture shows the default and no fit controls', () => {
      show(sampleConfig({ backgroundImagePath: '' }));
      openSection('皮肤设置');
      expect((screen.getByLabelText('背景图片') as HTMLInputElement).value).toBe('默认背景');
      expect(screen.queryByRole('button', { name: '清除背景图片' })).toBeNull();
      expect(screen.queryByLabelText('遮罩')).toBeNull();
    });

    it.each([
      ['/data/backgrounds/bg-1.png', null, 'bg-1.png'],
      ['C:\\data\\backgrounds\\bg-2.jpg', null, 'bg-2.jpg'],
      ['/data/backgrounds/bg-3.png', '海边.png', '海边.png'],
    ])('path %s with stored name %j shows %s', (path, stored, shown) => {
      if (stored) localStorage.setItem('backgroundImageName', stored);
      show(sampleConfig({ backgroundImagePath: path }));
      openSection('皮肤设置');
      expect((screen.getByLabelText('背景图片') as HTMLInputElement).value).toBe(shown);
      expect(screen.getByText('25%')).toBeTruthy();
      expect(screen.getByText('100%')).toBeTruthy();
    });

    it('choosing copies the picture and stores name and path in one edit', async () => {
      ipc.openDialog.mockResolvedValue('/home/u/Pictures/海边.png');
      ipc.invoke.mockResolvedValue('/data/backgrounds/bg-9.png');
      show(sampleConfig());
      openSection('皮肤设置');
      await act(async () => fireEvent.click(screen.getByRole('button', { name: '选择' })));
      expect(ipc.invoke).toHaveBeenCalledWith('copy_background_image', { sourcePath: '/home/u/Pictures/海边.png' });
      expect(onChange).toHaveBeenCalledTimes(1);
      expect(lastRecord().backgroundImagePath).toBe('/data/backgrounds/bg-9.png');
      expect(localStorage.getItem('backgroundImageName')).toBe('海边.png');
    });

    it('a cancelled dialog changes nothing; a failed copy stores nothing and says why', async () => {
      ipc.openDialog.mockResolvedValueOnce(null);
      show(sampleConfig());
      openSection('皮肤设置');
      await act(async () => fireEvent.click(screen.getByRole('button', { name: '选择' })));
      expect(onChange).not.toHaveBeenCalled();
      ipc.openDialog.mockResolvedValueOnce('/x.png');
      ipc.invoke.mockRejectedValueOnce({ code: 'invalidSource', message: 'background image source not found' });
      await act(async () => fireEvent.click(screen.getByRole('button', { name: '选择' })));
      expect(onChange).not.toHaveBeenCalled();
      expect(localStorage.getItem('backgroundImageName')).toBeNull();
      expect(screen.getByRole('alert').textContent).toBe('background image source not found');
    });

    it('clearing empties the path and forgets the name', () => {
      localStorage.setItem('backgroundImageName', 'a.png');
      show(sampleConfig({ backgroundImagePath: '/data/backgrounds/a.png' }));
      openSection('皮肤设置');
      fireEvent.click(screen.getByRole('button', { name: '清除背景图片' }));
      expect(lastRecord().backgroundImagePath).toBe('');
      expect(localStorage.getItem('backgroundImageName')).toBeNull();
    });

    it.each([
      ['遮罩', '0.4', 'backgroundDim', 0.4],
      ['缩放', '1.5', 'backgroundScale', 1.5],
      ['横向', '10', 'backgroundPositionX', 10],
      ['纵向', '90', 'backgroundPositionY', 90],
      ['模糊', '6', 'backgroundBlur', 6],
    ] as const)('the %s slider writes %s', (label, value, key, expected) => {
      show(sampleConfig({ backgroundImagePath: '/data/backgrounds/a.png' }));
      openSection('皮肤设置');
      fireEvent.change(screen.getByLabelText(label), { target: { value } });
      expect(lastRecord()[key]).toBe(expected);
    });
  });

  it('sections start closed at every opening', () => {
    const view = show(sampleConfig());
    openSection('文本设置');
    expect(screen.queryByLabelText('编辑器字号')).toBeTruthy();
    view.unmount();
    show(sampleConfig());
    expect(screen.queryByLabelText('编辑器字号')).toBeNull();
  });

  it('keeps the folder button busy while a data-folder change runs, so it never starts twice', async () => {
    let finish!: () => void;
    const onMigrateDataDir = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<SettingsPanel config={sampleConfig()} onChange={vi.fn()} onMigrateDataDir={onMigrateDataDir} onClose={vi.fn()} />);
    const button = screen.getByRole('button', { name: '选择文件夹' }) as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(onMigrateDataDir).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    await act(async () => finish());
    expect(button.disabled).toBe(false);
  });

  it('shows the move in progress while the host says so', () => {
    render(<SettingsPanel config={sampleConfig()} onChange={vi.fn()} onMigrateDataDir={vi.fn()} onClose={vi.fn()} migrating />);
    const button = screen.getByRole('button', { name: '正在迁移数据…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
  });

  it('shows a data folder holding markup as plain text', () => {
    const dir = '/home/<img src=x onerror=alert(1)>/velm';
    const { container } = show(sampleConfig({ dataDir: dir }));
    expect((screen.getByLabelText('数据目录') as HTMLInputElement).value).toBe(dir);
    expect(container.querySelector('img')).toBeNull();
  });
});
