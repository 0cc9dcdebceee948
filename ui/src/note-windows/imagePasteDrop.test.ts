import { afterEach, describe, expect, it, vi } from 'vitest';

const readClipboardImage = vi.fn();
vi.mock('../shell/ipc', () => ({ readClipboardImage: (...args: unknown[]) => readClipboardImage(...args) }));

const { pastedImageFiles } = await import('./imagePasteDrop');
const { pastedText } = await import('../note-editor/pastedText');

type Fake = { getData?(type: string): string; types?: string[]; items?: { kind: string; type: string; getAsFile(): File | null }[]; files?: File[] };
const paste = (data: Fake) => pastedImageFiles(data as unknown as DataTransfer);

afterEach(() => readClipboardImage.mockReset());

describe('the pictures of a paste', () => {
  it("takes the paste's own picture files and asks the shell for nothing", async () => {
    const file = new File([new Uint8Array(3)], 'a.png', { type: 'image/png' });
    const files = await paste({ types: ['Files'], items: [{ kind: 'file', type: 'image/png', getAsFile: () => file }], files: [file] });
    expect(files).toEqual([file]);
    expect(readClipboardImage).not.toHaveBeenCalled();
  });

  it.each([
    ['text', { types: ['text/plain'], items: [{ kind: 'string', type: 'text/plain', getAsFile: () => null }] }],
    ['text beside markup', { types: ['text/html', 'text/plain'] }],
    // What WebKitGTK hands the page for text on the X clipboard: no types, but the text.
    ['text the web view lists no type for', { types: [], items: [], files: [], getData: (type: string) => (type === 'text/plain' ? 'words' : '') }],
    ['a file of another type', { types: ['Files'], files: [new File(['x'], 'a.txt', { type: 'text/plain' })] }],
  ])('leaves a paste of %s to the box', (_, data) => {
    expect(paste(data as Fake)).toBeNull();
    expect(readClipboardImage).not.toHaveBeenCalled();
  });

  it("reads the system clipboard's picture when the web view handed the paste nothing", async () => {
    readClipboardImage.mockResolvedValue({ type: 'image/jpeg', bytes: new Uint8Array([0xff, 0xd8, 0xff]) });
    const files = await paste({ types: [], items: [], files: [], getData: () => '' });
    expect(readClipboardImage).toHaveBeenCalledWith(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/bmp', 'image/svg+xml']);
    expect(files?.map((file) => [file.name, file.type, file.size])).toEqual([['clipboard.jpg', 'image/jpeg', 3]]);
  });

  it('brings no picture when the clipboard holds none, and a failed read as a failure', async () => {
    readClipboardImage.mockResolvedValueOnce(null);
    expect(await paste({ types: [] })).toEqual([]);
    readClipboardImage.mockRejectedValueOnce('the clipboard holds no such image');
    await expect(paste({ types: [] })).rejects.toBe('the clipboard holds no such image');
  });

  // The web view reads the X clipboard again for each of these (5–20 ms for 100–300 KB).
  it.each([
    ['text the web view lists no type for', 'words', 1],
    ['no text at all', '', 1],
  ])("reads a paste's text and its item list once however many handlers ask: %s", (_, text, reads) => {
    const counts = { getData: 0, items: 0, types: 0 };
    const data = {
      getData: (type: string) => {
        counts.getData += 1;
        return type === 'text/plain' ? text : '';
      },
      get items() {
        counts.items += 1;
        return [];
      },
      get types() {
        counts.types += 1;
        return [];
      },
      files: [],
    } as unknown as DataTransfer;
    readClipboardImage.mockResolvedValue(null);
    pastedImageFiles(data);
    expect(pastedText(data)).toBe(text);
    expect(pastedText(data)).toBe(text);
    expect(counts.getData).toBe(reads);
    expect(counts.items).toBe(1);
    // The type list is asked only when the paste brought no text.
    expect(counts.types).toBe(text ? 0 : 1);
    // Another paste is read afresh.
    const other = { getData: () => 'other' } as unknown as DataTransfer;
    expect(pastedText(other)).toBe('other');
    expect(pastedText(null)).toBe('');
  });
});
