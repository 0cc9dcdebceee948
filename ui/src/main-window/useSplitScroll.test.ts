import { afterEach, describe, expect, it, vi } from 'vitest';
import { measureEditorBlocks } from './useSplitScroll';

afterEach(() => vi.restoreAllMocks());

describe('measureEditorBlocks', () => {
  const text = Array.from({ length: 100 }, (_, i) => `Paragraph ${i}\nstill ${i}`).join('\n\n');

  it.each([
    ['every block', Infinity, 100, text],
    ['the blocks the preview shows', 10, 10, text.slice(0, text.indexOf('Paragraph 9\n') + 'Paragraph 9\n'.length)],
    ['none when the preview shows none', 0, 0, ''],
  ])('lays out the text up to %s', async (_name, count, markers, laidOut) => {
    const box = document.createElement('textarea');
    document.body.appendChild(box);
    const mirrors: HTMLElement[] = [];
    const append = document.body.appendChild.bind(document.body);
    vi.spyOn(document.body, 'appendChild').mockImplementation((node) => {
      const element = node as unknown as HTMLElement;
      mirrors.push(element);
      // What the mirror held when it was laid out; it is removed again afterwards.
      (element as HTMLElement & { heldText?: string; heldMarkers?: number }).heldText = element.textContent ?? '';
      (element as HTMLElement & { heldMarkers?: number }).heldMarkers = element.querySelectorAll('span').length;
      return append(node);
    });
    const offsets = await measureEditorBlocks(box, text, () => false, count);
    expect(offsets).toHaveLength(markers);
    const mirror = mirrors[0] as HTMLElement & { heldText: string; heldMarkers: number };
    expect(mirror.heldMarkers).toBe(markers);
    expect(mirror.heldText).toBe(laidOut);
    expect(mirror.isConnected).toBe(false);
    box.remove();
  });
});
