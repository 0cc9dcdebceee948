import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake, fakeListen, fakeStartCapture, holdCapture } from '../test-support/dictationFakes';

vi.mock('../shell/commands', () => fake.commands);
vi.mock('../shell/ipc', () => ({ listen: fakeListen, invoke: vi.fn() }));
vi.mock('./capture', () => ({ startDictationCapture: fakeStartCapture, FLUSH_WAIT_MS: 500 }));

const { useDictation } = await import('./useDictation');
type Controls = ReturnType<typeof useDictation>;

let controls: Controls;
let bound = { value: '', onChange: vi.fn() };

function Probe({ value, onChange, disabled }: { value?: string; onChange?: (v: string) => void; disabled?: boolean }) {
  controls = useDictation({ value, onChange, disabled });
  return null;
}

const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

async function startButton(value = 'note') {
  bound = { value, onChange: vi.fn() };
  const view = render(<Probe value={bound.value} onChange={bound.onChange} />);
  await flush();
  act(() => controls.start());
  await flush();
  return view;
}

beforeEach(() => fake.reset());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// The first render in a fresh worker loads the kit and the translations; a loaded machine needs time.
describe('useDictation', { timeout: 30000 }, () => {
  it('runs a session: recording, partial preview, release with flush, final appended', async () => {
    await startButton('note');
    expect(controls.status).toBe('recording');
    expect(fake.commands.startDictation).toHaveBeenCalledTimes(1);
    const capture = fake.captures[0];
    act(() => capture.onFrame(new Uint8Array(1280)));
    act(() => capture.onFrame(new Uint8Array(640)));
    await flush();
    expect(fake.commands.sendDictationAudio.mock.calls.map((c) => [c[0], c[1].byteLength])).toEqual([
      ['s1', 1280],
      ['s1', 640],
    ]);
    act(() => fake.emit({ sessionId: 'other', status: 'partial', text: 'no' }));
    act(() => fake.emit({ sessionId: 's1', status: 'partial', text: '你好' }));
    expect(controls.preview).toBe('你好');
    act(() => controls.stop());
    await flush();
    expect(controls.status).toBe('stopping');
    expect(capture.stop).toHaveBeenCalledWith(true);
    expect(fake.commands.endDictation).toHaveBeenCalledWith('s1');
    act(() => fake.emit({ sessionId: 's1', status: 'final', text: 'word' }));
    expect(controls.status).toBe('idle');
    expect(bound.onChange).toHaveBeenCalledWith('note word');
    expect(fake.commands.cancelDictation).not.toHaveBeenCalled();
  });

  it('a release before the microphone opens makes no session; one made meanwhile is cancelled', async () => {
    const release = holdCapture();
    bound = { value: '', onChange: vi.fn() };
    render(<Probe value="" onChange={bound.onChange} />);
    await flush();
    act(() => controls.start());
    act(() => controls.stop());
    expect(controls.status).toBe('idle');
    release();
    await flush();
    expect(fake.commands.startDictation).not.toHaveBeenCalled();

    fake.reset();
    let answer: (id: string) => void = () => {};
    fake.commands.startDictation.mockImplementationOnce(() => new Promise<string>((resolve) => (answer = resolve)));
    act(() => controls.start());
    await flush();
    act(() => controls.stop());
    answer('late');
    await flush();
    expect(fake.commands.cancelDictation).toHaveBeenCalledWith('late');
    expect(fake.captures[0].stop).toHaveBeenCalledWith(false);
  });

  it('more than 384 KiB waiting for the core fails the attempt and cancels the session', async () => {
    fake.commands.sendDictationAudio.mockImplementation(() => new Promise(() => {}));
    await startButton();
    const capture = fake.captures[0];
    act(() => {
      for (let i = 0; i < 307; i++) capture.onFrame(new Uint8Array(1280)); // 392,960 bytes
    });
    expect(controls.status).toBe('recording');
    act(() => capture.onFrame(new Uint8Array(1280)));
    expect(controls.status).toBe('idle');
    expect(controls.message).toBe('语音连接较慢，请重试');
    expect(fake.commands.cancelDictation).toHaveBeenCalledWith('s1');
    fake.commands.sendDictationAudio.mockImplementation(async () => null);
  });

  it('maps failures: a refused chunk, an error event, a microphone refusal', async () => {
    fake.commands.sendDictationAudio.mockRejectedValueOnce('语音会话已结束');
    await startButton();
    act(() => fake.captures[0].onFrame(new Uint8Array(2)));
    await flush();
    expect(controls.message).toBe('语音输入失败，请重试');

    act(() => controls.start());
    await flush();
    act(() => fake.emit({ sessionId: 's2', status: 'error', message: '语音连接超时，请重试' }));
    expect(controls.message).toBe('语音连接超时，请重试');
    expect(bound.onChange).not.toHaveBeenCalled();

    fake.captureFailure = new DOMException('no', 'NotAllowedError');
    act(() => controls.start());
    await flush();
    expect(controls.message).toBe('请允许使用麦克风后重试');
    expect(controls.status).toBe('idle');
  });

  it('releases by itself after 30 seconds of recording', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await startButton();
    expect(controls.status).toBe('recording');
    await act(async () => {
      vi.advanceTimersByTime(29999);
    });
    expect(fake.commands.endDictation).not.toHaveBeenCalled();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    await flush();
    expect(fake.captures[0].stop).toHaveBeenCalledWith(true);
    expect(fake.commands.endDictation).toHaveBeenCalledWith('s1');
  });

  it('in the button form a value changed elsewhere cancels, and disabling cancels', async () => {
    const view = await startButton('a');
    view.rerender(<Probe value="a" onChange={bound.onChange} />);
    expect(controls.status).toBe('recording');
    view.rerender(<Probe value="b" onChange={bound.onChange} />);
    await flush();
    expect(controls.status).toBe('idle');
    expect(fake.commands.cancelDictation).toHaveBeenCalledWith('s1');

    act(() => controls.start());
    await flush();
    expect(controls.status).toBe('recording');
    view.rerender(<Probe value="b" onChange={bound.onChange} disabled />);
    await flush();
    expect(controls.status).toBe('idle');
    expect(fake.commands.cancelDictation).toHaveBeenCalledWith('s2');
  });
});
