import { act, cleanup, screen } from '@testing-library/react';
import { Suspense, useEffect, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { splitView, type ViewModule } from './splitView';

let roots: Root[] = [];
function mount(node: React.ReactNode): Root {
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  roots.push(root);
  // One synchronous commit: what it shows is the window's first frame.
  act(() => root.render(node));
  return root;
}
afterEach(() => {
  for (const root of roots) act(() => root.unmount());
  roots = [];
  cleanup();
});

/** A view module whose code comes when `arrive` is called; its view counts its mounts and keeps a typed text. */
function deferredView() {
  let arrive: () => void = () => undefined;
  const seen = { loads: 0, mounts: 0 };
  function Pad({ label }: { label: string }) {
    const [text, setText] = useState('');
    useEffect(() => {
      seen.mounts += 1;
    }, []);
    return <input data-testid={label} value={text} onChange={(event) => setText(event.target.value)} />;
  }
  const load = () => {
    seen.loads += 1;
    return new Promise<ViewModule>((resolve) => {
      arrive = () => resolve({ Pad });
    });
  };
  return { load, arrive: () => arrive(), seen };
}

describe('a view in a chunk of its own', () => {
  it('is drawn in the first commit once its code is in, and its code is fetched once', async () => {
    const code = deferredView();
    const { View, preload } = splitView<{ label: string }>(code.load, 'Pad');
    const preloaded = preload();
    code.arrive();
    await preloaded;
    mount(
      <Suspense fallback={<p data-testid="fallback" />}>
        <View label="pad" />
      </Suspense>,
    );
    expect(screen.queryByTestId('fallback')).toBeNull();
    expect(screen.getByTestId('pad')).toBeTruthy();
    await preload();
    expect(code.seen.loads).toBe(1);
  });

  it('keeps a view that mounted before its code came, and what it holds, whenever it renders again', async () => {
    const code = deferredView();
    const { View } = splitView<{ label: string }>(code.load, 'Pad');
    const tree = (label: string) => (
      <Suspense fallback={<p data-testid="fallback" />}>
        <View label={label} />
      </Suspense>
    );
    const root = mount(tree('pad'));
    expect(screen.getByTestId('fallback')).toBeTruthy();
    await act(async () => code.arrive());
    await act(async () => {});
    const box = screen.getByTestId('pad') as HTMLInputElement;
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(box, 'typed');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // The code is in now: a render must not swap the waiting view for a fresh one.
    act(() => root.render(tree('pad')));
    act(() => root.render(tree('pad')));
    expect((screen.getByTestId('pad') as HTMLInputElement).value).toBe('typed');
    expect(code.seen.mounts).toBe(1);
  });
});
