import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake, fakeListen, fakeStartCapture } from '../test-support/dictationFakes';

vi.mock('../shell/commands', () => fake.commands);
vi.mock('../shell/ipc', () => ({ listen: fakeListen, invoke: vi.fn() }));
vi.mock('./capture', () => ({ startDictationCapture: fakeStartCapture, FLUSH_WAIT_MS: 500 }));

const { DictationButton } = await import('./DictationButton');
const { initI18n } = await import('../shell/i18n');

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

function Bound({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <DictationButton value={value} onChange={setValue} />
      <output data-testid="value">{value}</output>
    </>
  );
}

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(() => fake.reset());
afterEach(() => cleanup());

// The first render in a fresh worker loads the kit and the translations; a loaded machine needs time.
describe('DictationButton', { timeout: 30000 }, () => {
  it('held with Space dictates once, key repeat does not restart, and the text is appended', async () => {
    render(<Bound initial="note" />);
    await flush();
    const button = screen.getByRole('button', { name: '按住语音输入，松开结束' });
    expect(button.textContent).toBe('按住说话');
    fireEvent.keyDown(button, { key: ' ' });
    fireEvent.keyDown(button, { key: ' ', repeat: true });
    await flush();
    expect(fake.commands.startDictation).toHaveBeenCalledTimes(1);
    expect(button.getAttribute('aria-pressed')).toBe('true');
    expect(button.textContent).toBe('松开结束');
    act(() => fake.emit({ sessionId: 's1', status: 'partial', text: '更多' }));
    expect(screen.getByText('note 更多')).toBeTruthy();
    fireEvent.keyUp(button, { key: ' ' });
    await flush();
    expect(fake.commands.endDictation).toHaveBeenCalledWith('s1');
    expect(button.textContent).toBe('正在识别…');
    act(() => fake.emit({ sessionId: 's1', status: 'final', text: '更多文字' }));
    expect(screen.getByTestId('value').textContent).toBe('note 更多文字');
    expect(button.getAttribute('aria-busy')).toBe('false');
  });

  it('shows a failure under the button and Escape cancels', async () => {
    render(<Bound initial="" />);
    await flush();
    const button = screen.getByRole('button', { name: '按住语音输入，松开结束' });
    fireEvent.keyDown(button, { key: 'Enter' });
    await flush();
    fireEvent.keyDown(button, { key: 'Escape' });
    await flush();
    expect(fake.commands.cancelDictation).toHaveBeenCalledWith('s1');
    fireEvent.keyDown(button, { key: 'Enter' });
    await flush();
    act(() => fake.emit({ sessionId: 's2', status: 'error', message: '没有听清，请重试' }));
    expect(screen.getByRole('alert').textContent).toBe('没有听清，请重试');
    expect(screen.getByTestId('value').textContent).toBe('');
  });
});
