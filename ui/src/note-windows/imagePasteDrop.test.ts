import { afterEach, describe, expect, it, vi } from 'vitest';

const readClipboardImage = vi.fn();
vi.mock('../shell/ipc', () => ({ readClipboardImage: (...args: unknown[]) => readClipboardImage(...args) }));

const { pastedImageFiles } = await import('./imagePasteDrop');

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
});
