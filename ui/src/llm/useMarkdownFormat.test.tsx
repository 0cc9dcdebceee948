import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { i18n as I18nInstance } from 'i18next';
import { useRef, useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initI18n } from '../shell/i18n';
import { setBridge } from '../shell/ipc';
import { fakeCoreBridge, type FakeCoreLike } from '../test-support/testBridge';
import { DEFAULT_LLM_CONFIG } from './api';
import { MarkdownFormatButton } from './MarkdownFormatButton';
import { formatErrorMessage, useMarkdownFormat, type MarkdownFormat } from './useMarkdownFormat';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// A core whose format_markdown answers only when the test says so.
class FakeFormatCore implements FakeCoreLike {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  pending: Pending[] = [];
  handle(cmd: string, args: Record<string, unknown>) {
    this.calls.push({ cmd, args });
    return new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
  }
}

let i18n: I18nInstance;
let core: FakeFormatCore;

beforeAll(async () => {
  i18n = await initI18n('zh-CN');
});

beforeEach(() => {
  core = new FakeFormatCore();
  setBridge(fakeCoreBridge(core));
});

afterEach(() => {
  cleanup();
  setBridge(null);
});

interface Probe {
  hook: MarkdownFormat | null;
  applied: string[];
  errors: string[];
  setContext: (context: string) => void;
}

function Editor({ probe, disabled, initial }: { probe: Probe; disabled: boolean; initial: string }) {
  const [value, setValue] = useState(initial);
  const [context, setContext] = useState('note-1');
  const ref = useRef<HTMLTextAreaElement | null>(null);
  const hook = useMarkdownFormat({
    value,
    textareaRef: ref,
    disabled,
    getContext: () => context,
    applyContent: (text) => {
      probe.applied.push(text);
      setValue(text);
    },
    onError: (message) => probe.errors.push(message),
  });
  probe.hook = hook;
  probe.setContext = setContext;
  return (
    <>
      <textarea
        data-testid="box"
        ref={ref}
        value={value}
        onChange={(event) => {
          hook.recordEdit();
          setValue(event.target.value);
        }}
      />
      <MarkdownFormatButton
        busy={hook.busy}
        disabled={disabled}
        canUndo={hook.canUndo}
        onFormat={() => void hook.format()}
        onUndo={hook.undoFormat}
      />
    </>
  );
}

function mount(disabled: boolean, initial = 'hello world') {
  const probe: Probe = { hook: null, applied: [], errors: [], setContext: () => undefined };
  const view = render(
    <I18nextProvider i18n={i18n}>
      <Editor probe={probe} disabled={disabled} initial={initial} />
    </I18nextProvider>,
  );
  return { probe, view, box: () => screen.getByTestId('box') as HTMLTextAreaElement };
}

// A macrotask: every promise hop between the bridge and the hook has run by then.
const flush = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

// Starts a formatting inside a synchronous act, so no act scope stays open across the test.
function start(probe: Probe): Promise<void> {
  let run: Promise<void> = Promise.resolve();
  act(() => {
    run = probe.hook!.format();
  });
  return run;
}

async function answer(value: unknown, ok = true) {
  await flush();
  const next = core.pending.shift()!;
  await act(async () => (ok ? next.resolve(value) : next.reject(value)));
  await flush();
}

describe('useMarkdownFormat mounted disabled, as both editors mount it', () => {
  it('neither formats nor undoes, and never calls the core', async () => {
    const { probe } = mount(true);
    await start(probe);
    act(() => probe.hook!.undoFormat());
    expect(core.calls).toEqual([]);
    expect(probe.hook!.canUndo).toBe(false);
    expect(probe.hook!.busy).toBe(false);
    expect(probe.applied).toEqual([]);
    expect(screen.getByRole('button', { name: '一键排版' }).hasAttribute('disabled')).toBe(true);
  });

  it('still counts edits: an offered undo goes away with one keystroke', async () => {
    const { probe, box } = mount(false);
    void start(probe);
    await answer('# hello world');
    expect(box().value).toBe('# hello world');
    expect(probe.hook!.canUndo).toBe(true);
    act(() => probe.hook!.recordEdit());
    expect(probe.hook!.canUndo).toBe(false);
  });
});

describe('useMarkdownFormat switched on', () => {
  it('sends the text, applies the answer and offers an undo that restores the original', async () => {
    const { probe, box } = mount(false);
    void start(probe);
    await flush();
    expect(core.calls).toEqual([{ cmd: 'format_markdown', args: { content: 'hello world' } }]);
    expect(probe.hook!.busy).toBe(true);
    expect(screen.getByRole('button', { name: '排版中…' }).getAttribute('aria-busy')).toBe('true');
    await answer('# hello  world\n');
    expect(box().value).toBe('# hello  world\n');
    expect(probe.applied).toEqual(['# hello  world\n']);
    fireEvent.click(screen.getByRole('button', { name: '撤销排版' }));
    await flush();
    expect(box().value).toBe('hello world');
    expect(probe.applied).toEqual(['# hello  world\n', 'hello world']);
    expect(screen.queryByRole('button', { name: '撤销排版' })).toBeNull();
  });

  it('does nothing for a blank text area', async () => {
    const { probe } = mount(false, '  \n\t');
    await start(probe);
    expect(core.calls).toEqual([]);
  });

  it('ignores a second click while a request runs', async () => {
    const { probe } = mount(false);
    void start(probe);
    void start(probe);
    await flush();
    expect(core.calls).toHaveLength(1);
  });

  it('drops the answer and says so when the text was edited meanwhile', async () => {
    const { probe, box } = mount(false);
    void start(probe);
    await flush();
    fireEvent.change(box(), { target: { value: 'hello world!' } });
    await answer('# hello world');
    expect(box().value).toBe('hello world!');
    expect(probe.errors).toEqual(['内容已变化，排版结果未应用，请重试']);
  });

  it('drops the answer silently after a switch to another note', async () => {
    const { probe, box } = mount(false);
    void start(probe);
    await flush();
    act(() => probe.setContext('note-2'));
    await answer('# hello world');
    expect(box().value).toBe('hello world');
    expect(probe.errors).toEqual([]);
  });

  it('changes nothing when the service returns the text unchanged', async () => {
    const { probe } = mount(false);
    void start(probe);
    await answer('hello world');
    expect(probe.applied).toEqual([]);
    expect(probe.hook!.canUndo).toBe(false);
  });

  it('translates the core formatting errors and hides the rest behind the fallback', async () => {
    const { probe } = mount(false);
    void start(probe);
    await answer({ code: 'llmUnsafeOutput', message: '排版结果改变了原文，已保留原文，请重试' }, false);
    void start(probe);
    await answer('invalid args `content` for command `format_markdown`: missing', false);
    expect(probe.errors).toEqual(['排版结果改变了原文，已保留原文，请重试', '排版失败，原文已保留，请重试']);
  });

  it('stays silent after the editor went away', async () => {
    const { probe, view } = mount(false);
    void start(probe);
    await flush();
    view.unmount();
    await answer('# hello world');
    expect(probe.applied).toEqual([]);
    expect(probe.errors).toEqual([]);
  });
});

describe('formatErrorMessage', () => {
  it('translates only llm codes with a message', async () => {
    const en = i18n.getFixedT('en-US');
    expect(formatErrorMessage({ code: 'llmTimeout', message: '排版请求超时，请重试' }, 'fallback', en)).toBe(
      'The formatting request timed out. Try again',
    );
    expect(formatErrorMessage({ code: 'io', message: 'disk' }, 'fallback')).toBe('fallback');
    expect(formatErrorMessage({ code: 'llmTimeout' }, 'fallback')).toBe('fallback');
    expect(formatErrorMessage('llmTimeout', 'fallback')).toBe('fallback');
    expect(formatErrorMessage(null, 'fallback')).toBe('fallback');
  });

  it('has the same defaults the core reports while nothing is stored', () => {
    expect(DEFAULT_LLM_CONFIG).toEqual({ configured: false, baseUrl: 'https://api.deepseek.com', model: 'deepseek-coder' });
  });
});
