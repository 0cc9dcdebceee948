import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake, fakeListen, fakeStartCapture, installPointerEvents } from '../test-support/dictationFakes';

vi.mock('../shell/commands', () => fake.commands);
vi.mock('../shell/ipc', () => ({ listen: fakeListen, invoke: vi.fn() }));
vi.mock('./capture', () => ({ startDictationCapture: fakeStartCapture, FLUSH_WAIT_MS: 500 }));

const { DictationProvider, DictationTarget } = await import('./DictationProvider');
await import('../test-support/editorDom');
const { NoteEditor } = await import('../note-editor/NoteEditor');
const { runHistory, textBoxOf } = await import('../note-editor/textBox');
const { initI18n } = await import('../shell/i18n');

function Field({ initial = '', type = 'text', readOnly = false, maxLength }: { initial?: string; type?: string; readOnly?: boolean; maxLength?: number }) {
  const [value, setValue] = useState(initial);
  return (
    <DictationTarget targetKey="test:field" value={value} onChange={setValue}>
      <input data-testid="field" type={type} value={value} readOnly={readOnly} maxLength={maxLength} onChange={(e) => setValue(e.target.value)} />
    </DictationTarget>
  );
}

/** The note editor as the main window mounts it. */
function EngineField({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return (
    <DictationTarget targetKey="test:engine" value={value} onChange={setValue}>
      <NoteEditor
        data-testid="engine"
        textKey="note"
        value={value}
        boxRef={() => undefined}
        onEdited={() => undefined}
        onText={(text: string) => setValue(text)}
      />
    </DictationTarget>
  );
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

function field() {
  return screen.getByTestId('field') as HTMLInputElement;
}

function press(el: HTMLElement, x = 10, y = 10) {
  el.focus();
  fireEvent.pointerDown(el, { button: 0, pointerId: 1, pointerType: 'mouse', clientX: x, clientY: y });
}

beforeAll(async () => {
  await initI18n('zh-CN');
  installPointerEvents();
});
beforeEach(() => {
  fake.reset();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function hold(el: HTMLElement) {
  press(el);
  await act(async () => {
    vi.advanceTimersByTime(400);
  });
  await flush();
}

// The first render in a fresh worker loads the kit and the translations; a loaded machine needs time.
describe('long press on a field', { timeout: 30000 }, () => {
  it('a click shorter than 400 ms starts nothing', async () => {
    render(<DictationProvider><Field initial="ab" /></DictationProvider>);
    press(field());
    await act(async () => {
      vi.advanceTimersByTime(399);
    });
    fireEvent.pointerUp(field(), { pointerId: 1, pointerType: 'mouse' });
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    await flush();
    expect(fake.commands.startDictation).not.toHaveBeenCalled();
  });

  it('moving more than 6 px before the press starts cancels it; 6 px does not', async () => {
    render(<DictationProvider><Field initial="ab" /></DictationProvider>);
    press(field(), 10, 10);
    fireEvent.pointerMove(document, { pointerId: 1, clientX: 16, clientY: 10 });
    fireEvent.pointerMove(document, { pointerId: 1, clientX: 15, clientY: 15 });
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await flush();
    expect(fake.commands.startDictation).not.toHaveBeenCalled();

    press(field(), 10, 10);
    fireEvent.pointerMove(document, { pointerId: 1, clientX: 16, clientY: 10 });
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await flush();
    expect(fake.commands.startDictation).toHaveBeenCalledTimes(1);
  });

  it('inserts the final text at the caret and puts the caret after it', async () => {
    render(<DictationProvider><Field initial="ab" /></DictationProvider>);
    const el = field();
    el.focus();
    el.setSelectionRange(1, 1);
    await hold(el);
    expect(screen.getByRole('status').textContent).toBe('松开结束');
    act(() => fake.emit({ sessionId: 's1', status: 'partial', text: '你好' }));
    expect(document.querySelector('.dictation-bubble-preview')?.textContent).toBe('你好');
    fireEvent.pointerUp(document, { pointerId: 1 });
    await flush();
    expect(fake.commands.endDictation).toHaveBeenCalledWith('s1');
    expect(screen.getByRole('status').textContent).toBe('正在识别…');
    act(() => fake.emit({ sessionId: 's1', status: 'final', text: '你好' }));
    expect(field().value).toBe('a你好b');
    expect(field().selectionStart).toBe(3);
    expect(field().selectionEnd).toBe(3);
    expect(document.querySelector('[data-dictation-bubble]')).toBeNull();
  });

  it('in the note editor, a press on its text inserts the final text at its caret, one step undo takes back', async () => {
    render(<DictationProvider><EngineField initial={'first line\nsecond line'} /></DictationProvider>);
    const content = screen.getByTestId('engine');
    const box = textBoxOf(content)!;
    box.focus();
    box.setSelectionRange(6, 6);
    // The press lands on a line inside the editor.
    const block = content.firstElementChild as HTMLElement;
    fireEvent.pointerDown(block, { button: 0, pointerId: 1, pointerType: 'mouse', clientX: 10, clientY: 10 });
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await flush();
    expect(fake.commands.startDictation).toHaveBeenCalledTimes(1);
    fireEvent.pointerUp(document, { pointerId: 1 });
    await flush();
    act(() => fake.emit({ sessionId: 's1', status: 'final', text: '你好' }));
    expect(box.value).toBe('first 你好line\nsecond line');
    expect(box.selectionStart).toBe(8);
    expect(document.activeElement).toBe(content);
    expect(runHistory(box, 'undo')).toBe(true);
    expect(box.value).toBe('first line\nsecond line');
  });

  it('typing into the field during dictation cancels it and inserts nothing', async () => {
    render(<DictationProvider><Field initial="ab" /></DictationProvider>);
    await hold(field());
    expect(fake.commands.startDictation).toHaveBeenCalledTimes(1);
    fireEvent.input(field(), { target: { value: 'abc' } });
    await flush();
    expect(fake.commands.cancelDictation).toHaveBeenCalledWith('s1');
    act(() => fake.emit({ sessionId: 's1', status: 'final', text: '不要' }));
    expect(field().value).toBe('abc');
  });

  it('read-only and password fields are not dictation targets', async () => {
    for (const props of [{ readOnly: true }, { type: 'password' }]) {
      const view = render(<DictationProvider><Field initial="x" {...props} /></DictationProvider>);
      await hold(field());
      expect(fake.commands.startDictation).not.toHaveBeenCalled();
      view.unmount();
    }
  });

  it('a transcript longer than the field allows inserts nothing and says so', async () => {
    render(<DictationProvider><Field initial="abc" maxLength={4} /></DictationProvider>);
    await hold(field());
    fireEvent.pointerUp(document, { pointerId: 1 });
    await flush();
    act(() => fake.emit({ sessionId: 's1', status: 'final', text: '太长了' }));
    expect(field().value).toBe('abc');
    expect(screen.getByRole('alert').textContent).toBe('识别文字超出输入框长度限制，请分段输入');
  });
});
